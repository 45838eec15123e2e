/*
 * Writes one text line per screen row, then a line for the cursor and current colours, so two
 * screens can be compared as strings.
 */
#include "testing/screen_dump.h"

#include <sstream>

namespace slimtune::testing {

std::string DumpScreen(const console::Screen& screen) {
  std::ostringstream out;
  for (int row = 1; row <= console::kRows; ++row) {
    for (int column = 1; column <= console::kColumns; ++column) {
      const console::Cell& cell = screen.At(column, row);
      // Numbers keep unprintable glyphs readable: glyph 65, attribute 7, own 0 becomes "65:7:0 ".
      out << static_cast<int>(cell.glyph) << ':' << static_cast<int>(cell.attribute) << ':'
          << static_cast<int>(cell.own) << ' ';
    }
    out << '\n';
  }
  out << "cursor " << screen.CursorColumn() << ',' << screen.CursorRow()
      << (screen.cursor_visible() ? " shown" : " hidden") << " attribute "
      << static_cast<int>(screen.attribute()) << '/' << static_cast<int>(screen.own_colours());
  return out.str();
}

}  // namespace slimtune::testing
