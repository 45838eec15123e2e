/*
 * Copies a name into a string, turning the bytes that can't be shown as they are into escapes.
 * AppendEscaped goes through the name once: it takes a run of plain bytes whole, then asks
 * Utf8Length about the byte that ended the run. A valid sequence of several bytes is copied, apart
 * from the C1 controls; the rest goes through AppendByte one byte at a time.
 */
#include "driver/base/escape.h"

#include <cstddef>

namespace slimtune::driver {

// `at` must be below text.size(), as the lead byte is read unchecked. The later bytes are checked
// against the end, so a sequence cut short gives 0.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const auto follows = [&](std::size_t i, unsigned low, unsigned high) {
    return at + i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  const unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return follows(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // E0 80 to E0 9F would be overlong forms of code points below U+0800, and ED A0 onwards would
    // be surrogates from U+D800.
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return follows(1, low, high) && follows(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // F0 90 starts at U+10000, the first code point that needs four bytes; F4 8F ends at U+10FFFF.
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return follows(1, low, high) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

namespace {

bool Plain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '\\'; }

void AppendByte(std::string& text, unsigned char c) {
  constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\\':
      text.append("\\\\");
      return;
    case '\t':
      text.append("\\t");
      return;
    case '\n':
      text.append("\\n");
      return;
    case '\r':
      text.append("\\r");
      return;
    default:
      break;
  }
  // The high digit comes first: 0x1b picks '1', then 'b'. The array has no closing NUL, so its
  // size is exactly the four characters to append.
  const char escape[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
  text.append(escape, sizeof escape);
}

}  // namespace

void AppendEscaped(std::string& text, std::string_view name) {
  std::size_t at = 0;
  while (at < name.size()) {
    // Most names are plain ASCII: they go in whole.
    std::size_t plain = at;
    while (plain < name.size() && Plain(static_cast<unsigned char>(name[plain]))) ++plain;
    text.append(name.substr(at, plain - at));
    at = plain;
    if (at == name.size()) break;
    const std::size_t length = Utf8Length(name, at);
    const bool c1_control = length == 2 && static_cast<unsigned char>(name[at]) == 0xC2 &&
                            static_cast<unsigned char>(name[at + 1]) < 0xA0;
    // A length of 1 here is a control character or a backslash, since Plain has just refused it.
    if (length > 1 && !c1_control) {
      text.append(name.substr(at, length));
      at += length;
      continue;
    }
    // A control character, a backslash or a byte of no valid sequence: each byte on its own.
    for (const std::size_t end = at + (length == 0 ? 1 : length); at < end; ++at) {
      AppendByte(text, static_cast<unsigned char>(name[at]));
    }
  }
}

std::string Escaped(std::string_view name) {
  std::string text;
  text.reserve(name.size());
  AppendEscaped(text, name);
  return text;
}

}  // namespace slimtune::driver
