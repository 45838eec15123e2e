// A tmux pane's capture read back into cells, and what it should show of a screen model, for
// the tests that run the real binary in a real terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "console/screen.h"

namespace slimtune {

inline constexpr int kDefault = -1;  // the terminal's default colour

// One cell as the terminal holds it. Colours are ANSI indices: 0-7 normal, 8-15 bright.
struct TermCell {
  std::string glyph = " ";
  int foreground = kDefault;
  int background = kDefault;
  bool blink = false;
  std::string other;  // any other SGR attribute that was set, e.g. "1" for bold
};

using Pane = std::vector<std::vector<TermCell>>;  // [row][column], 0-based

inline void ApplySgr(const std::string& parameters, TermCell& state) {
  std::vector<int> codes;
  std::stringstream in(parameters);
  for (std::string item; std::getline(in, item, ';');) codes.push_back(item.empty() ? 0 : std::stoi(item));
  if (codes.empty()) codes.push_back(0);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const int code = codes[i];
    if (code == 0) {
      state.foreground = state.background = kDefault;
      state.blink = false;
      state.other.clear();
    } else if (code == 5) {
      state.blink = true;
    } else if (code == 25) {
      state.blink = false;
    } else if (code >= 30 && code <= 37) {
      state.foreground = code - 30;
    } else if (code == 39) {
      state.foreground = kDefault;
    } else if (code >= 90 && code <= 97) {
      state.foreground = 8 + code - 90;
    } else if (code >= 40 && code <= 47) {
      state.background = code - 40;
    } else if (code == 49) {
      state.background = kDefault;
    } else if (code >= 100 && code <= 107) {
      state.background = 8 + code - 100;
    } else if ((code == 38 || code == 48) && i + 2 < codes.size() && codes[i + 1] == 5) {
      (code == 38 ? state.foreground : state.background) = codes[i + 2];
      i += 2;
    } else if ((code == 38 || code == 48) && i + 4 < codes.size() && codes[i + 1] == 2) {
      (code == 38 ? state.foreground : state.background) = 1000;  // a true colour: never expected
      i += 4;
    } else {
      state.other += std::to_string(code) + ";";
    }
  }
}

// `capture` is capture-pane -p -e -N: one line per row, SGR sequences before the cells they
// colour, the state running on across lines. Cells after a line's end are default blanks.
inline Pane ParsePane(const std::string& capture, int columns, int rows) {
  Pane pane(static_cast<std::size_t>(rows), std::vector<TermCell>(static_cast<std::size_t>(columns)));
  TermCell state;
  int row = 0, column = 0;
  for (std::size_t i = 0; i < capture.size() && row < rows;) {
    const unsigned char c = static_cast<unsigned char>(capture[i]);
    if (c == '\n') {
      ++row;
      column = 0;
      ++i;
    } else if (c == 0x1b && i + 1 < capture.size() && capture[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < capture.size() && !(capture[end] >= 0x40 && capture[end] <= 0x7e)) ++end;
      if (end < capture.size() && capture[end] == 'm') ApplySgr(capture.substr(i + 2, end - i - 2), state);
      i = end + 1;
    } else if (c == 0x0e || c == 0x0f) {  // shift out / in: no line-drawing set is ever used
      state.other += c == 0x0e ? "SO;" : "SI;";
      ++i;
    } else {
      const std::size_t length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
      if (column < columns) {
        TermCell& cell = pane[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
        cell = state;
        cell.glyph = capture.substr(i, length);
      }
      ++column;
      i += length;
    }
  }
  return pane;
}

inline std::string Describe(const TermCell& cell) {
  std::ostringstream out;
  out << "'" << cell.glyph << "' fg " << cell.foreground << " bg " << cell.background
      << (cell.blink ? " blink" : "");
  if (!cell.other.empty()) out << " other " << cell.other;
  return out.str();
}

// ---- What the terminal should show of the screen model ----

// Text palette order (blue first) against ANSI order (red first).
inline constexpr int kPaletteToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

inline int AnsiColour(int palette) { return (palette & 8) | kPaletteToAnsi[palette & 7]; }

inline bool Blank(std::uint8_t glyph) { return glyph == ' ' || glyph == 0; }

// The terminal's view of a model cell: the start-up colours are the terminal's defaults.
inline TermCell Expected(const console::Screen&, const console::Cell& cell, bool colour) {
  TermCell expected;
  expected.blink = cell.blink();
  if (colour && !cell.own_foreground()) expected.foreground = AnsiColour(cell.foreground());
  if (colour && !cell.own_background()) expected.background = AnsiColour(cell.background());
  return expected;
}

// The lowest row, 1-based, that shows anything: a glyph, or a colour other than the defaults.
inline int LowestVisibleRow(const console::Screen& screen, bool colour) {
  for (int row = console::kRows; row >= 1; --row) {
    for (int column = 1; column <= console::kColumns; ++column) {
      const console::Cell& cell = screen.At(column, row);
      if (!Blank(cell.glyph) || Expected(screen, cell, colour).background != kDefault) return row;
    }
  }
  return 0;
}

// A line as a terminal of `columns` shows it: one row for every `columns` characters.
inline std::vector<std::string> Wrapped(const std::string& line, int columns) {
  std::vector<std::string> rows(1);
  int taken = 0;
  for (const char byte : line) {
    const bool starts = (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    if (starts && taken == columns) {
      rows.emplace_back();
      taken = 0;
    }
    taken += starts;
    rows.back() += byte;
  }
  return rows;
}

}  // namespace slimtune
