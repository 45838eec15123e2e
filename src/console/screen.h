// The 80x25 text console as a model. All drawing goes here; renderers show it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace slimtune::console {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;

// Colours of the text palette.
enum Colour : int {
  kBlack = 0,
  kBlue = 1,
  kGreen = 2,
  kCyan = 3,
  kRed = 4,
  kMagenta = 5,
  kBrown = 6,
  kLightGrey = 7,
  kDarkGrey = 8,
  kLightBlue = 9,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kLightMagenta = 13,
  kYellow = 14,
  kWhite = 15,
  kBlink = 16,  // add to a foreground colour
};

// Which colours of a cell are the terminal's own: the start-up colours are whatever the
// terminal shows by default (dark on light as well as light on dark), and they stay its own
// until a colour of the palette replaces them.
enum OwnColours : std::uint8_t {
  kOwnForeground = 1,
  kOwnBackground = 2,
  kOwnColours = kOwnForeground | kOwnBackground,
};

// One character cell: a code page 437 glyph and its attribute, laid out as in text mode:
// bits 0-3 foreground, bits 4-6 background, bit 7 blink. Where `own` says a colour is the
// terminal's, the attribute's bits for it give the start-up colour the model assumes.
struct Cell {
  std::uint8_t glyph = ' ';
  std::uint8_t attribute = 0x07;
  std::uint8_t own = 0;
  bool operator==(const Cell&) const = default;
  int foreground() const { return attribute & 0x0F; }
  int background() const { return (attribute >> 4) & 0x07; }
  bool blink() const { return attribute & 0x80; }
  bool own_foreground() const { return own & kOwnForeground; }
  bool own_background() const { return own & kOwnBackground; }
};

// Told after every operation that changed a cell or the cursor.
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  virtual void ScreenChanged() = 0;
};

class Screen {
 public:
  // The start-up colours: light grey on black unless told otherwise.
  explicit Screen(std::uint8_t startup_attribute = 0x07);

  // Columns x1..x2, rows y1..y2 of the screen; ignored unless 1 <= x1 <= x2 <= 80 and
  // 1 <= y1 <= y2 <= 25. The cursor goes to the window's top-left cell.
  void Window(int x1, int y1, int x2, int y2);
  // Every cell of the window becomes a blank in the current colours; cursor to (1, 1).
  void Clear();
  // Window-relative; ignored when outside the window.
  void GotoXY(int x, int y);
  int WhereX() const { return cursor_x_; }
  int WhereY() const { return cursor_y_; }

  // n <= 15: that foreground, not blinking; above: the low four bits, blinking.
  void TextColor(int n);
  // The low three bits of n.
  void TextBackground(int n);
  // The colours found at start-up, without blinking: the terminal's own again.
  void NormalColors();

  // Writes at the cursor and moves it on, wrapping at the window's last column and
  // scrolling the window below its last row. '\r' goes to column 1, '\n' one row down.
  void Write(char c);
  void Write(std::string_view text);
  // One cell, whatever the byte (a 0 byte shows as a blank cell); wraps like Write.
  void WriteGlyph(std::uint8_t glyph);
  // Decimal, right-justified in `width` columns; a longer value is written whole.
  void WriteInt(long long value, int width = 0);
  // Column 1 of the next row, scrolling below the window's last row.
  void NewLine();

  // Whether the window's cells from (x, y) on already hold `text` in the current colours, so
  // that writing it there would change nothing. False where the text would leave the row.
  bool Shows(int x, int y, std::string_view text) const;
  // What WriteInt writes.
  static std::string FormatInt(long long value, int width);
  // The same into `text`, which must hold max(width, 20) characters; returns the length.
  static int FormatInt(long long value, int width, char* text);

  void SetCursorVisible(bool visible);
  bool cursor_visible() const { return cursor_visible_; }

  // Screen coordinates, 1-based.
  const Cell& At(int column, int row) const { return cells_[row - 1][column - 1]; }
  // Where the cursor is on the whole screen.
  int CursorColumn() const { return window_x1_ + cursor_x_ - 1; }
  int CursorRow() const { return window_y1_ + cursor_y_ - 1; }
  std::uint8_t attribute() const { return attribute_; }
  // Which of the current colours are the terminal's own (OwnColours bits).
  std::uint8_t own_colours() const { return own_; }
  std::uint8_t startup_attribute() const { return startup_attribute_; }

  // Everything of the screen that shows: cells, window, cursor and colours.
  struct Snapshot {
    Cell cells[kRows][kColumns];
    int window_x1, window_y1, window_x2, window_y2;
    int cursor_x, cursor_y;
    std::uint8_t attribute, own;
    bool cursor_visible;
  };
  Snapshot Take() const;
  // The screen as it was when `snapshot` was taken, in one change of every row and the window.
  void Restore(const Snapshot& snapshot);

  void set_observer(ScreenObserver* observer) { observer_ = observer; }
  // Counts the operations that changed a cell, the cursor or the window.
  std::uint64_t revision() const { return revision_; }
  // The revision of the last operation that changed a cell of screen row `row` (1-based),
  // and of the last change of window.
  std::uint64_t row_revision(int row) const { return row_revision_[row - 1]; }
  std::uint64_t window_revision() const { return window_revision_; }

 private:
  void Put(std::uint8_t glyph);
  void PutChar(char c);  // Put, or the cursor moves for '\r' and '\n'
  void LineFeed();
  void Changed() {
    ++revision_;
    if (observer_) observer_->ScreenChanged();
  }
  // Rows first..last get the revision of the operation under way (the next one).
  void RowsChanging(int first, int last) {
    for (int row = first; row <= last; ++row) row_revision_[row - 1] = revision_ + 1;
  }

  Cell cells_[kRows][kColumns];
  int window_x1_ = 1, window_y1_ = 1, window_x2_ = kColumns, window_y2_ = kRows;
  int cursor_x_ = 1, cursor_y_ = 1;
  std::uint8_t attribute_;
  std::uint8_t own_ = kOwnColours;
  std::uint8_t startup_attribute_;
  bool cursor_visible_ = true;
  ScreenObserver* observer_ = nullptr;
  std::uint64_t revision_ = 0;
  std::uint64_t row_revision_[kRows] = {};
  std::uint64_t window_revision_ = 0;
};

}  // namespace slimtune::console
