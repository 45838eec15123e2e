#include "console/statistics.h"

namespace slimtune::console {
namespace {

// Where each column's values stand in the panel, right-justified so that each ends in the
// last column of the label above it.
constexpr int kPanelColumn[kStatisticsColumns] = {16, 28, 36, 44, 55, 64};
constexpr int kWidth[kStatisticsColumns] = {3, 3, 3, 7, 7, 7};
constexpr int kFirstPanelRow = 8;

}  // namespace

void Statistics::ResetPerFile() {
  for (int row = 0; row < static_cast<int>(Row::kTotalSaved); ++row) {
    for (std::int64_t& counter : counters_[row]) counter = 0;
  }
}

void Statistics::Refresh(bool finish) {
  if (finish) {
    for (int column = 0; column < kStatisticsColumns; ++column) {
      const auto c = static_cast<Column>(column);
      at(Row::kSaved, c) = at(Row::kBefore, c) - at(Row::kAfter, c);
    }
    for (int column = 0; column < kStatisticsColumns; ++column) {
      const auto c = static_cast<Column>(column);
      at(Row::kTotalSaved, c) += at(Row::kSaved, c);
    }
  }
  for (int row = 0; row < kStatisticsRows; ++row) {
    for (int column = 0; column < kStatisticsColumns; ++column) {
      screen_.GotoXY(kPanelColumn[column], kFirstPanelRow + 2 * row);
      screen_.WriteInt(counters_[row][column], kWidth[column]);
    }
  }
}

}  // namespace slimtune::console
