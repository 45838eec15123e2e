#include "console/statistics.h"

#include <array>
#include <cstring>
#include <utility>

namespace slimtune::console {
namespace {

using xm::kFigureColumns;
using xm::kFigureRows;

// Where each column's values stand in the panel, right-justified so that each ends in the
// last column of the label above it.
constexpr int kPanelColumn[kFigureColumns] = {16, 28, 36, 44, 55, 64};
constexpr int kWidth[kFigureColumns] = {3, 3, 3, 7, 7, 7};
constexpr int kFirstPanelRow = 8;

int Characters(std::int64_t value) {
  int characters = value < 0 ? 2 : 1;
  for (std::int64_t rest = value / 10; rest != 0; rest /= 10) ++characters;
  return characters;
}

// What Characters(value) <= kWidth[column] says, without counting digits: -99 ... 999 for a
// width of 3.
constexpr std::int64_t TenTo(int power) { return power == 0 ? 1 : 10 * TenTo(power - 1); }
constexpr std::int64_t kAbove[kFigureColumns] = {TenTo(kWidth[0]), TenTo(kWidth[1]), TenTo(kWidth[2]),
                                                 TenTo(kWidth[3]), TenTo(kWidth[4]), TenTo(kWidth[5])};

// The same as one comparison a value, in unsigned arithmetic: a value fits when it lies no
// further above the lowest that fits than the highest does. The stages ask this after every
// change of the figures.
struct Range {
  std::uint64_t lowest, span;
};
constexpr auto kRanges = [] {
  std::array<Range, kFigureColumns> ranges{};
  for (int column = 0; column < kFigureColumns; ++column) {
    const std::int64_t lowest = 1 - kAbove[column] / 10;
    ranges[column] = {static_cast<std::uint64_t>(lowest),
                      static_cast<std::uint64_t>(kAbove[column] - lowest)};
  }
  return ranges;
}();
// Each column's limits are constants in the code: no loop over the columns.
template <std::size_t... Column>
bool RowFits(const std::int64_t (&row)[kFigureColumns], std::index_sequence<Column...>) {
  return (static_cast<int>(static_cast<std::uint64_t>(row[Column]) - kRanges[Column].lowest <
                           kRanges[Column].span) &
          ...) != 0;
}
bool ValuesFit(const std::int64_t (&values)[kFigureRows][kFigureColumns]) {
  bool fit = true;
  for (const auto& row : values) fit &= RowFits(row, std::make_index_sequence<kFigureColumns>());
  return fit;
}

}  // namespace

bool Statistics::Fits(const xm::Figures& figures) { return ValuesFit(figures.values); }

bool Statistics::SameCells(const xm::Figures& earlier, const xm::Figures& later) {
  // Between two grids of a module few values change, and most of those fit their column.
  for (int row = 0; row < kFigureRows; ++row) {
    for (int column = 0; column < kFigureColumns; ++column) {
      const std::int64_t was = earlier.values[row][column], now = later.values[row][column];
      if (was == now) continue;
      const int was_length = Characters(was), now_length = Characters(now);
      if (was_length != now_length && (was_length > kWidth[column] || now_length > kWidth[column]))
        return false;
    }
  }
  return true;
}

void Statistics::Refresh(const xm::Figures& figures) {
  const auto& values = figures.values;
  if (RedrawChangedOnly(figures)) return;
  bool in_place = true;  // every value started where it belongs and ended on its own row
  for (int row = 0; row < kFigureRows; ++row) {
    for (int column = 0; column < kFigureColumns; ++column) {
      const int x = kPanelColumn[column], y = kFirstPanelRow + 2 * row;
      screen_.GotoXY(x, y);
      in_place = in_place && screen_.WhereX() == x && screen_.WhereY() == y;
      screen_.WriteInt(values[row][column], kWidth[column]);
      in_place = in_place && screen_.WhereY() == y;
      drawn_[row][column] = values[row][column];
    }
  }
  drawn_fits_ = in_place && ValuesFit(drawn_);
  end_x_ = screen_.WhereX();
  end_y_ = screen_.WhereY();
  drawn_revision_ = screen_.revision();
  drawn_attribute_ = screen_.attribute();
}

bool Statistics::ShowsTotals() const {
  const int left = screen_.CursorColumn() - screen_.WhereX(), top = screen_.CursorRow() - screen_.WhereY();
  const int row = kFirstPanelRow + 2 * (kFigureRows - 1);
  for (int column = 0; column < kFigureColumns; ++column) {
    const std::uint8_t glyph = screen_.At(left + kPanelColumn[column] + kWidth[column] - 1, top + row).glyph;
    if (glyph < '0' || glyph > '9') return false;
  }
  return true;
}

void Statistics::RefreshTotals(const xm::Figures& figures) {
  const int left = screen_.CursorColumn() - screen_.WhereX(), top = screen_.CursorRow() - screen_.WhereY();
  const int row = kFigureRows - 1, y = kFirstPanelRow + 2 * row;
  for (int column = 0; column < kFigureColumns; ++column) {
    const Cell& shown = screen_.At(left + kPanelColumn[column] + kWidth[column] - 1, top + y);
    screen_.TextColor(shown.foreground() + (shown.blink() ? kBlink : 0));
    screen_.TextBackground(shown.background());
    screen_.GotoXY(kPanelColumn[column], y);
    screen_.WriteInt(figures.values[row][column], kWidth[column]);
  }
}

// Values that fit their width touch only their own cells, so while the grid's rows and the
// window are as the last redraw left them, in the same colours, rewriting the changed values
// and putting the cursor where the last one ended gives the full redraw's result.
bool Statistics::RedrawChangedOnly(const xm::Figures& figures) {
  const auto& values = figures.values;
  if (!drawn_fits_ || screen_.attribute() != drawn_attribute_ ||
      screen_.window_revision() > drawn_revision_) {
    return false;
  }
  for (int row = 0; row < kFigureRows; ++row) {
    const int screen_row = screen_.CursorRow() - screen_.WhereY() + kFirstPanelRow + 2 * row;
    if (screen_.row_revision(screen_row) > drawn_revision_) return false;
  }
  bool changed = false;
  if (std::memcmp(values, drawn_, sizeof values) != 0) {
    for (int row = 0; row < kFigureRows; ++row) {
      for (int column = 0; column < kFigureColumns; ++column) {
        const std::int64_t value = values[row][column];
        if (value == drawn_[row][column]) continue;
        if (Characters(value) > kWidth[column]) return false;
        changed = true;
      }
    }
  }
  if (!changed) {
    if (screen_.WhereX() != end_x_ || screen_.WhereY() != end_y_) screen_.GotoXY(end_x_, end_y_);
    drawn_revision_ = screen_.revision();
    return true;
  }
  for (int row = 0; row < kFigureRows; ++row) {
    for (int column = 0; column < kFigureColumns; ++column) {
      if (values[row][column] == drawn_[row][column]) continue;
      screen_.GotoXY(kPanelColumn[column], kFirstPanelRow + 2 * row);
      screen_.WriteInt(values[row][column], kWidth[column]);
      drawn_[row][column] = values[row][column];
    }
  }
  screen_.GotoXY(end_x_, end_y_);
  drawn_revision_ = screen_.revision();
  return true;
}

}  // namespace slimtune::console
