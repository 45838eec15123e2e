/*
 * Keeps a text screen in memory as a grid of cells, each with a glyph, a colour attribute and
 * marks for the colours left to the terminal. Text passes through Put into the cell at the cursor,
 * and LineFeed scrolls when the window has no row left. The cursor counts from 1 inside the
 * window, and colour calls affect only what is written afterwards. Calls that alter cells note the
 * rows first and end with one Changed(), which Put, PutChar and LineFeed leave to their callers.
 */
#include "console/screen.h"

#include <algorithm>
#include <cstring>

namespace slimtune::console {

Screen::Screen(std::uint8_t startup_attribute)
    : attribute_(startup_attribute), startup_attribute_(startup_attribute) {
  for (auto& row : cells_) {
    for (Cell& cell : row) cell = Cell{' ', startup_attribute, kOwnColours};
  }
}

void Screen::Window(int x1, int y1, int x2, int y2) {
  // Coordinates that are out of range or reversed leave the window and cursor as they were; a
  // window of a single cell is allowed.
  if (x1 < 1 || x1 > x2 || x2 > kColumns || y1 < 1 || y1 > y2 || y2 > kRows) return;
  window_x1_ = x1;
  window_y1_ = y1;
  window_x2_ = x2;
  window_y2_ = y2;
  cursor_x_ = 1;
  cursor_y_ = 1;
  window_revision_ = revision_ + 1;
  Changed();
}

Screen::Snapshot Screen::Take() const {
  Snapshot snapshot;
  std::memcpy(snapshot.cells, cells_, sizeof cells_);
  snapshot.window_x1 = window_x1_;
  snapshot.window_y1 = window_y1_;
  snapshot.window_x2 = window_x2_;
  snapshot.window_y2 = window_y2_;
  snapshot.cursor_x = cursor_x_;
  snapshot.cursor_y = cursor_y_;
  snapshot.attribute = attribute_;
  snapshot.own = own_;
  snapshot.cursor_visible = cursor_visible_;
  return snapshot;
}

void Screen::Restore(const Snapshot& snapshot) {
  // Revisions are not part of the snapshot and do not go back: a restore counts as a new change to
  // all rows and to the window.
  RowsChanging(1, kRows);
  window_revision_ = revision_ + 1;
  std::memcpy(cells_, snapshot.cells, sizeof cells_);
  window_x1_ = snapshot.window_x1;
  window_y1_ = snapshot.window_y1;
  window_x2_ = snapshot.window_x2;
  window_y2_ = snapshot.window_y2;
  cursor_x_ = snapshot.cursor_x;
  cursor_y_ = snapshot.cursor_y;
  attribute_ = snapshot.attribute;
  own_ = snapshot.own;
  cursor_visible_ = snapshot.cursor_visible;
  Changed();
}

void Screen::Clear() {
  RowsChanging(window_y1_, window_y2_);
  const Cell blank{' ', attribute_, own_};
  for (int row = window_y1_; row <= window_y2_; ++row) {
    for (int column = window_x1_; column <= window_x2_; ++column) {
      cells_[row - 1][column - 1] = blank;
    }
  }
  cursor_x_ = 1;
  cursor_y_ = 1;
  Changed();
}

void Screen::GotoXY(int x, int y) {
  // The limits are the window's size, not the screen's: in a window from column 4 to 20, x may be
  // 1 to 17. Anything else leaves the cursor where it is.
  if (x < 1 || y < 1 || x > window_x2_ - window_x1_ + 1 || y > window_y2_ - window_y1_ + 1) return;
  cursor_x_ = x;
  cursor_y_ = y;
  Changed();
}

// Above 15 the low four bits are the colour and the blink bit 0x80 is set, so 30 gives colour 14,
// blinking; up to 15 the blink bit is cleared.
void Screen::TextColor(int n) {
  const std::uint8_t background = attribute_ & 0x70;
  own_ &= static_cast<std::uint8_t>(~kOwnForeground);
  if (n <= 15) {
    attribute_ = static_cast<std::uint8_t>(background | (n & 0x0F));
  } else {
    attribute_ = static_cast<std::uint8_t>(background | (n & 0x0F) | 0x80);
  }
}

void Screen::TextBackground(int n) {
  // Keeps the text colour and the blink bit. The background has three bits, so 12 becomes 4.
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x8F) | ((n & 0x07) << 4));
  own_ &= static_cast<std::uint8_t>(~kOwnBackground);
}

void Screen::NormalColors() {
  attribute_ = startup_attribute_ & 0x7F;
  own_ = kOwnColours;
}

// Moves the cursor one row down; below the window's last row the window's contents move up
// by one row and the new last row is blank in the current colours.
void Screen::LineFeed() {
  const int height = window_y2_ - window_y1_ + 1;
  if (cursor_y_ < height) {
    ++cursor_y_;
    return;
  }
  RowsChanging(window_y1_, window_y2_);
  const int first = window_x1_ - 1;
  const int count = window_x2_ - window_x1_ + 1;
  for (int row = window_y1_; row < window_y2_; ++row) {
    // Copies only the window's columns, from the top row down, so that each row is read before it
    // is overwritten.
    std::memcpy(&cells_[row - 1][first], &cells_[row][first], sizeof(Cell) * count);
  }
  const Cell blank{' ', attribute_, own_};
  for (int column = window_x1_; column <= window_x2_; ++column) {
    cells_[window_y2_ - 1][column - 1] = blank;
  }
}

// One cell at the cursor; the cursor moves on, and past the window's last column to the
// start of the next row.
void Screen::Put(std::uint8_t glyph) {
  row_revision_[CursorRow() - 1] = revision_ + 1;
  Cell& cell = cells_[CursorRow() - 1][CursorColumn() - 1];
  cell.glyph = glyph == 0 ? ' ' : glyph;
  cell.attribute = attribute_;
  cell.own = own_;
  // The wrap comes at once, not with the next glyph: filling the window's bottom right cell
  // already scrolls it.
  if (++cursor_x_ > window_x2_ - window_x1_ + 1) {
    cursor_x_ = 1;
    LineFeed();
  }
}

void Screen::PutChar(char c) {
  switch (c) {
    case '\r':
      cursor_x_ = 1;
      break;
    case '\n':
      // Keeps the column; to start at column 1 the text needs a '\r' as well.
      LineFeed();
      break;
    default:
      Put(static_cast<std::uint8_t>(c));
      break;
  }
}

void Screen::Write(char c) {
  PutChar(c);
  Changed();
}

void Screen::Write(std::string_view text) {
  if (text.empty()) return;
  for (char c : text) PutChar(c);
  Changed();
}

void Screen::WriteGlyph(std::uint8_t glyph) {
  Put(glyph);
  Changed();
}

// Collects the digits backwards and copies them out in reverse after the padding: -42 at width 5
// gives two spaces and "-42", and returns 5. A longer number is not cut, so the buffer needs room
// for the larger of width and 20. No terminating zero is written.
int Screen::FormatInt(long long value, int width, char* text) {
  char digits[24];
  int length = 0;
  // Works on the magnitude as unsigned so that the most negative value stays right.
  unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[length++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[length++] = '-';
  int at = 0;
  while (at < width - length) text[at++] = ' ';
  while (length > 0) text[at++] = digits[--length];
  return at;
}

std::string Screen::FormatInt(long long value, int width) {
  std::string text(static_cast<std::size_t>(std::max(width, 20)), ' ');
  text.resize(static_cast<std::size_t>(FormatInt(value, width, text.data())));
  return text;
}

void Screen::WriteInt(long long value, int width) {
  char text[64];
  if (width <= static_cast<int>(sizeof text)) {
    const int length = FormatInt(value, width, text);
    for (int i = 0; i < length; ++i) Put(static_cast<std::uint8_t>(text[i]));
  } else {
    for (char c : FormatInt(value, width)) Put(static_cast<std::uint8_t>(c));
  }
  Changed();
}

bool Screen::Shows(int x, int y, std::string_view text) const {
  const int column = window_x1_ + x - 1;
  const int row = window_y1_ + y - 1;
  // The text must fit in the window's row: with 80 columns, four characters fit at x 77 but not at
  // 78.
  if (x < 1 || y < 1 || row > window_y2_ || column + static_cast<int>(text.size()) - 1 > window_x2_)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Cell& cell = cells_[row - 1][column - 1 + static_cast<int>(i)];
    if (cell.glyph != static_cast<std::uint8_t>(text[i]) || cell.attribute != attribute_ ||
        cell.own != own_) {
      return false;
    }
  }
  return true;
}

void Screen::NewLine() {
  cursor_x_ = 1;
  LineFeed();
  Changed();
}

void Screen::SetCursorVisible(bool visible) {
  if (cursor_visible_ == visible) return;
  cursor_visible_ = visible;
  Changed();
}

}  // namespace slimtune::console
