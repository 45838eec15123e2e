#include "console/render.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace slimtune::console {
namespace {

constexpr std::string_view kCp437[256] = {
    " ", "☺", "☻",  "♥", "♦",  "♣", "♠", "•",       // 0x00
    "◘", "○", "◙",  "♂", "♀",  "♪", "♫", "☼",       // 0x08
    "►", "◄", "↕",  "‼", "¶",  "§", "▬", "↨",       // 0x10
    "↑", "↓", "→",  "←", "∟",  "↔", "▲", "▼",       // 0x18
    " ", "!", "\"", "#", "$",  "%", "&", "'",       // 0x20
    "(", ")", "*",  "+", ",",  "-", ".", "/",       // 0x28
    "0", "1", "2",  "3", "4",  "5", "6", "7",       // 0x30
    "8", "9", ":",  ";", "<",  "=", ">", "?",       // 0x38
    "@", "A", "B",  "C", "D",  "E", "F", "G",       // 0x40
    "H", "I", "J",  "K", "L",  "M", "N", "O",       // 0x48
    "P", "Q", "R",  "S", "T",  "U", "V", "W",       // 0x50
    "X", "Y", "Z",  "[", "\\", "]", "^", "_",       // 0x58
    "`", "a", "b",  "c", "d",  "e", "f", "g",       // 0x60
    "h", "i", "j",  "k", "l",  "m", "n", "o",       // 0x68
    "p", "q", "r",  "s", "t",  "u", "v", "w",       // 0x70
    "x", "y", "z",  "{", "|",  "}", "~", "⌂",       // 0x78
    "Ç", "ü", "é",  "â", "ä",  "à", "å", "ç",       // 0x80
    "ê", "ë", "è",  "ï", "î",  "ì", "Ä", "Å",       // 0x88
    "É", "æ", "Æ",  "ô", "ö",  "ò", "û", "ù",       // 0x90
    "ÿ", "Ö", "Ü",  "¢", "£",  "¥", "₧", "ƒ",       // 0x98
    "á", "í", "ó",  "ú", "ñ",  "Ñ", "ª", "º",       // 0xA0
    "¿", "⌐", "¬",  "½", "¼",  "¡", "«", "»",       // 0xA8
    "░", "▒", "▓",  "│", "┤",  "╡", "╢", "╖",       // 0xB0
    "╕", "╣", "║",  "╗", "╝",  "╜", "╛", "┐",       // 0xB8
    "└", "┴", "┬",  "├", "─",  "┼", "╞", "╟",       // 0xC0
    "╚", "╔", "╩",  "╦", "╠",  "═", "╬", "╧",       // 0xC8
    "╨", "╤", "╥",  "╙", "╘",  "╒", "╓", "╫",       // 0xD0
    "╪", "┘", "┌",  "█", "▄",  "▌", "▐", "▀",       // 0xD8
    "α", "ß", "Γ",  "π", "Σ",  "σ", "µ", "τ",       // 0xE0
    "Φ", "Θ", "Ω",  "δ", "∞",  "φ", "ε", "∩",       // 0xE8
    "≡", "±", "≥",  "≤", "⌠",  "⌡", "÷", "≈",       // 0xF0
    "°", "∙", "·",  "√", "ⁿ",  "²", "■", "\u00A0",  // 0xF8
};

// Text palette order (blue before red) to ANSI order (red before blue).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The time for frames. The screen tells of every change, thousands of times a module, and a
// precise clock read costs tens of nanoseconds each time on some machines (virtual ones among
// them); the coarse clock's few milliseconds of resolution are plenty for 30 frames a second.
std::chrono::steady_clock::time_point FrameClock() {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return std::chrono::steady_clock::now();
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(now.tv_sec) +
                                                                      std::chrono::nanoseconds(now.tv_nsec)));
}

bool BlankGlyph(std::uint8_t glyph) { return glyph == ' ' || glyph == 0; }

void AppendNumber(std::string& out, int value) {
  char digits[20];
  out.append(digits, static_cast<std::size_t>(Screen::FormatInt(value, 0, digits)));
}

}  // namespace

std::string_view Cp437ToUtf8(std::uint8_t glyph) { return kCp437[glyph]; }

std::string Utf8ToCp437(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      // Control characters would move the cursor; they have no place in a name on the panel.
      result += lead < 0x20 || lead == 0x7F ? '?' : static_cast<char>(lead);
      ++at;
      continue;
    }
    const std::size_t length = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    bool valid = length != 0 && at + length <= text.size();
    for (std::size_t i = 1; valid && i < length; ++i)
      valid = (static_cast<unsigned char>(text[at + i]) & 0xC0) == 0x80;
    if (!valid) {
      result += '?';
      ++at;
      continue;
    }
    const std::string_view character = text.substr(at, length);
    at += length;
    char glyph = '?';
    for (int g = 0x80; g <= 0xFF; ++g) {
      if (kCp437[g] == character) {
        glyph = static_cast<char>(g);
        break;
      }
    }
    result += glyph;
  }
  return result;
}

std::string PlainText(const Screen& screen) {
  std::string text;
  std::size_t kept = 0;  // length of text up to the last row that holds something
  for (int row = 1; row <= kRows; ++row) {
    int last = 0;
    for (int column = 1; column <= kColumns; ++column) {
      if (!BlankGlyph(screen.At(column, row).glyph)) last = column;
    }
    for (int column = 1; column <= last; ++column) text += Cp437ToUtf8(screen.At(column, row).glyph);
    text.push_back('\n');
    if (last > 0) kept = text.size();
  }
  text.resize(kept);
  return text;
}

namespace {
// The status line's longest text: 79 columns of 4-byte characters.
constexpr std::size_t kStatusBytes = (kColumns - 1) * 4;
}  // namespace

TerminalRenderer::TerminalRenderer(const Screen& screen, int fd, bool colour, int rows)
    : screen_(screen),
      fd_(fd),
      colour_(colour),
      rows_(rows < kRows ? kRows - 1 : kRows),
      terminal_rows_(rows) {
  // Room for the largest frame: every cell with a move, its colours and a 3-byte glyph
  // ("\x1b[25;80H", "\x1b[0;5;39;49m" and the like), and the status line. A frame never
  // allocates, not even when memory has run out and the error screen is being drawn.
  out_.reserve(kRows * kColumns * (8 + 16 + 3) + kStatusBytes + 64);
  status_.reserve(kStatusBytes);
}

void TerminalRenderer::set_status_line(std::string_view text) {
  // Cut to 79 columns: a character in the last column would leave the cursor waiting to wrap.
  std::size_t end = 0;
  for (int columns = 0; end < text.size() && end < kStatusBytes; ++end) {
    const bool starts = (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
    if (starts && ++columns > kColumns - 1) break;
  }
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  if (status_ == text.substr(0, end)) return;
  status_.assign(text.substr(0, end));
  status_shown_ = false;
}

TerminalRenderer::~TerminalRenderer() { Finish(); }

void TerminalRenderer::Start() {
  // Default colours, cursor hidden, whole terminal cleared, cursor home.
  out_ = "\x1b[0m\x1b[?25l\x1b[H\x1b[2J";
  Send();
  sent_attribute_ = -1;
  drawn_ = false;
  status_shown_ = status_.empty();
}

void TerminalRenderer::ScreenChanged() {
  if (finished_ || suspended_) return;
  const auto now = FrameClock();
  if (now - last_frame_ >= kFrameInterval) Frame(now);
}

bool TerminalRenderer::LastFrameOlderThan(std::chrono::milliseconds age) const {
  return !finished_ && !suspended_ && FrameClock() - last_frame_ >= age;
}

void TerminalRenderer::Flush() {
  if (finished_ || suspended_) return;
  Frame(FrameClock());
}

void TerminalRenderer::Finish() {
  if (finished_) return;
  if (!suspended_) Leave();
  finished_ = true;
}

void TerminalRenderer::Suspend() {
  if (finished_ || suspended_) return;
  Leave();
  suspended_ = true;
}

void TerminalRenderer::Redraw(int rows) {
  if (finished_) return;
  suspended_ = false;
  rows_ = rows < kRows ? kRows - 1 : kRows;
  terminal_rows_ = rows;
  hidden_row_ = 0;
  Start();
  Frame(FrameClock());
}

void TerminalRenderer::Abandon() {
  if (finished_) return;
  out_ = "\x1b[0m\x1b[H\x1b[2J\x1b[?25h";
  Send();
  finished_ = true;
}

void TerminalRenderer::Leave() {
  Frame(FrameClock());

  // The row below everything visible, so that whatever follows never lands inside the frame.
  int lowest = 0;
  for (int row = kRows; row >= 1 && lowest == 0; --row) {
    if (!Empty(row)) lowest = row;
  }
  int target = lowest == 0 ? 1 : TerminalRow(lowest) + 1;
  if (TerminalRow(screen_.CursorRow()) > target) target = TerminalRow(screen_.CursorRow());

  out_.clear();
  if (terminal_rows_ > kRows && !status_.empty()) {
    AppendMove(1, kRows + 1);
    out_ += "\x1b[0m\x1b[K";
    status_shown_ = false;
  }
  if (target <= rows_) {
    AppendMove(1, target);
  } else {
    // Below the last row: a line feed from the last row moves on or scrolls the terminal.
    AppendMove(1, rows_);
    out_ += "\r\n";
  }
  out_ += "\x1b[0m\x1b[?25h";
  Send();
}

Cell TerminalRenderer::Shown(const Cell& cell) const {
  if (colour_) return cell;
  return Cell{cell.glyph, static_cast<std::uint8_t>(cell.attribute & 0x80), kOwnColours};
}

void TerminalRenderer::AppendMove(int column, int row) {
  out_ += "\x1b[";
  AppendNumber(out_, row);
  out_.push_back(';');
  AppendNumber(out_, column);
  out_.push_back('H');
}

// The terminal's own colours go as the default colours (39, 49), so that text in them looks
// right on a light terminal as on a dark one; both of them are what 0 leaves.
void TerminalRenderer::AppendAttribute(const Cell& cell) {
  const int key = cell.attribute | cell.own << 8;
  if (sent_attribute_ == key) return;
  sent_attribute_ = key;
  out_ += "\x1b[0";
  if (cell.blink()) out_ += ";5";
  if (colour_ && cell.own != kOwnColours) {
    out_.push_back(';');
    if (cell.own_foreground()) {
      out_ += "39";
    } else {
      const int foreground = cell.foreground();
      AppendNumber(out_, (foreground < 8 ? 30 : 90) + kAnsiColour[foreground & 7]);
    }
    out_.push_back(';');
    AppendNumber(out_, cell.own_background() ? 49 : 40 + kAnsiColour[cell.background()]);
  }
  out_.push_back('m');
}

// Nothing to see: blanks, and no background but the terminal's own.
bool TerminalRenderer::Empty(int row) const {
  for (int column = 1; column <= kColumns; ++column) {
    const Cell& cell = screen_.At(column, row);
    if (!BlankGlyph(cell.glyph) || (colour_ && !cell.own_background())) return false;
  }
  return true;
}

int TerminalRenderer::HiddenRow() const {
  if (rows_ == kRows) return 0;
  const auto unused = [this](int row) { return Empty(row) && screen_.CursorRow() != row; };
  if (unused(kRows)) return kRows;
  if (unused(2)) return 2;
  return kRows;
}

void TerminalRenderer::Frame(std::chrono::steady_clock::time_point now) {
  out_.clear();
  if (const int hidden = HiddenRow(); hidden != hidden_row_) {
    // Rows move on the terminal: every cell is sent again.
    hidden_row_ = hidden;
    drawn_ = false;
  }
  int terminal_column = 0, terminal_row = 0;  // 0: not known
  for (int row = 1; row <= kRows; ++row) {
    if (row == hidden_row_) continue;
    const int at_row = TerminalRow(row);
    for (int column = 1; column <= kColumns; ++column) {
      const Cell cell = Shown(screen_.At(column, row));
      Cell& shown = shown_[row - 1][column - 1];
      if (drawn_ && shown == cell) continue;
      shown = cell;
      if (terminal_row != at_row || terminal_column != column) AppendMove(column, at_row);
      AppendAttribute(cell);
      out_ += Cp437ToUtf8(cell.glyph);
      // After the last column the terminal's cursor waits to wrap; address the next cell anew.
      terminal_row = column < kColumns ? at_row : 0;
      terminal_column = column + 1;
    }
  }
  drawn_ = true;
  if (!status_shown_ && terminal_rows_ > kRows) {
    AppendMove(1, kRows + 1);
    out_ += "\x1b[0m";
    sent_attribute_ = -1;
    out_ += status_;
    out_ += "\x1b[K";
  }
  status_shown_ = true;
  // A frame that changes nothing (the screen told of a cursor move, say) counts for none: the
  // next change that shows is drawn as soon as it comes, where it would otherwise wait a whole
  // interval, and so would the frame of a module that ends in it.
  if (out_.empty()) return;
  last_frame_ = now;
  Send();
}

void TerminalRenderer::Send() {
  if (broken_ || fd_ < 0) {
    out_.clear();
    return;
  }
  // A reader that went away must not end the program: SIGPIPE is held back while writing,
  // and one raised by these writes is taken off again.
  sigset_t pipe_set, old_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigemptyset(&pending);
  const bool masked = sigprocmask(SIG_BLOCK, &pipe_set, &old_set) == 0;
  if (masked) sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  bool got_pipe = false;

  const char* data = out_.data();
  std::size_t left = out_.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written > 0) {
      data += written;
      left -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd waiting{fd_, POLLOUT, 0};
      if (::poll(&waiting, 1, 1000) > 0 && !(waiting.revents & (POLLERR | POLLHUP | POLLNVAL))) continue;
    }
    if (written < 0 && errno == EPIPE) got_pipe = true;
    broken_ = true;
    break;
  }

  if (masked) {
    if (got_pipe && !was_pending) {
      const timespec no_wait{0, 0};
      while (sigtimedwait(&pipe_set, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    sigprocmask(SIG_SETMASK, &old_set, nullptr);
  }
  out_.clear();
}

}  // namespace slimtune::console
