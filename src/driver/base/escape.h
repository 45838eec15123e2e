// Names as the lines on standard error show them. Those lines often reach a terminal while the
// screen goes to a file, and a terminal takes some bytes for orders (colours, the cursor,
// clearing): a file's name must not be able to give them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace slimtune::driver {

// Appends `name` with every control character (bytes 0 to 31, 127, and the C1 controls U+0080
// to U+009F) and every byte that is no part of valid UTF-8 written as an escape: "\t", "\n",
// "\r", else "\x" and two lower-case hex digits per byte; a backslash itself becomes "\\".
// Everything else, spaces and UTF-8 letters included, stays as it is. As every backslash
// starts an escape, two different names never come out the same.
void AppendEscaped(std::string& text, std::string_view name);
std::string Escaped(std::string_view name);

// How many bytes the valid UTF-8 sequence at `at` takes; 0 when none starts there. Overlong
// forms, surrogates and code points past U+10FFFF are not valid.
std::size_t Utf8Length(std::string_view text, std::size_t at);

}  // namespace slimtune::driver
