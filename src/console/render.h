// Showing the screen model: live on a terminal, or as text once the run ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace slimtune::console {

// The UTF-8 form of a code page 437 glyph (0 shows as a blank).
std::string_view Cp437ToUtf8(std::uint8_t glyph);

// A UTF-8 text (a file name, say) in code page 437: characters it has become their glyph,
// anything else (and bytes that are not UTF-8) "?".
std::string Utf8ToCp437(std::string_view text);

// The screen's 25 rows as UTF-8 lines: trailing blanks removed, trailing empty rows dropped,
// each line ending in '\n'.
std::string PlainText(const Screen& screen);

// Draws the screen on an ANSI terminal. Sends only the cells that changed since the last
// frame, at most about 30 frames a second unless a flush is forced.
//
// A terminal of 24 rows shows 24 of the screen's 25: the last row, which nothing is written
// to, is left out; should it hold something or the cursor, the row under the banner (empty
// but for then) makes way instead, and the rows below it move up one.
class TerminalRenderer final : public ScreenObserver {
 public:
  // `rows`: the terminal's rows; 24 at least, and from 25 on the screen shows as it is.
  TerminalRenderer(const Screen& screen, int fd, bool colour, int rows = kRows);
  ~TerminalRenderer() override;  // Finish() if not done yet

  // Clears the terminal and hides its cursor; call before the first frame.
  void Start();
  void ScreenChanged() override;  // a frame when the last one is old enough
  void Flush();                   // a frame now
  // Whether a change now would draw a frame.
  bool FrameDue() const { return LastFrameOlderThan(kFrameInterval); }
  // Whether the last frame was drawn `age` or longer ago (false once frames are not drawn: after
  // Suspend, Finish or Abandon).
  bool LastFrameOlderThan(std::chrono::milliseconds age) const;
  // At most about 30 frames a second.
  static constexpr std::chrono::milliseconds kFrameInterval{33};
  // The last frame, then the terminal cursor to column 1 below the lowest non-blank row
  // (or the screen cursor's row if lower), default colours, cursor shown.
  void Finish();

  // Before the process stops (Ctrl-Z): the terminal as Finish leaves it, for the shell. No
  // frame is drawn until Redraw.
  void Suspend();
  // Clears the terminal, hides its cursor and draws every cell again, whatever the terminal
  // showed before: after the process was continued, or the terminal resized to `rows` rows
  // (24 at least).
  void Redraw(int rows);
  // The terminal can no longer be drawn on (it became too small): it is cleared and left with
  // default colours and its cursor shown, and nothing more is sent, not even by Finish.
  void Abandon();

  // A line of at most 79 columns under the screen (its row 26) in the terminal's own colours,
  // drawn with the next frame on a terminal of 26 rows or more, and cleared again when the
  // terminal is handed back (Suspend, Finish); a smaller terminal never shows it.
  void set_status_line(std::string_view text);

 private:
  void Frame(std::chrono::steady_clock::time_point now);
  // The screen row the terminal leaves out (0: none), and where a screen row shows.
  int HiddenRow() const;
  int TerminalRow(int row) const { return hidden_row_ != 0 && row > hidden_row_ ? row - 1 : row; }
  bool Empty(int row) const;
  // The last frame and the terminal handed back, as Finish says.
  void Leave();
  void AppendMove(int column, int row);
  void AppendAttribute(const Cell& cell);
  // What of a cell the terminal shows: without colours only the glyph and blinking.
  Cell Shown(const Cell& cell) const;
  void Send();

  const Screen& screen_;
  int fd_;
  bool colour_;
  int rows_;                   // the terminal's rows that the screen uses: 24 or 25
  int terminal_rows_;          // all of them
  std::string status_;         // the line under the screen
  bool status_shown_ = false;  // the terminal shows status_
  int hidden_row_ = 0;         // as the last frame left it out
  bool drawn_ = false;         // shown_ holds what the terminal shows
  bool finished_ = false;
  bool suspended_ = false;   // between Suspend and Redraw
  bool broken_ = false;      // a write failed for good; nothing more is sent
  int sent_attribute_ = -1;  // the terminal's current colours (attribute | own << 8); -1 when not known
  std::chrono::steady_clock::time_point last_frame_{};
  std::string out_;
  Cell shown_[kRows][kColumns];
};

}  // namespace slimtune::console
