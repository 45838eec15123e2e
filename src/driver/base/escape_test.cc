#include "driver/base/escape.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <random>
#include <string>

namespace slimtune::driver {
namespace {

TEST(Escaped, ControlCharactersAndBrokenUtf8AreEscaped) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"SONG.XM", "SONG.XM"},
      {"my song (remix) [2].xm", "my song (remix) [2].xm"},
      {"it's \"live\".xm", "it's \"live\".xm"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5.xm",
       "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5.xm"},
      {"x\x1b[31mRED.xm", "x\\x1b[31mRED.xm"},
      {"a\rb\nc\td", "a\\rb\\nc\\td"},
      {"del\x7f.xm", "del\\x7f.xm"},
      {std::string("nul\0.xm", 7), "nul\\x00.xm"},
      {"back\\slash.xm", "back\\\\slash.xm"},
      {"\\x1b", "\\\\x1b"},  // the text of an escape is not the escape
      {"latin1 \xe9t\xe9.xm", "latin1 \\xe9t\\xe9.xm"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xc3", "\\xc3"},                             // a sequence cut short at the end
      {"\xe6\x97.xm", "\\xe6\\x97.xm"},              // and in the middle
      {"\xc0\xaf", "\\xc0\\xaf"},                    // an overlong "/"
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m"},                 // U+009B, the one-character CSI
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},  // U+00A0 is no control
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Escaped(c.name), c.shown) << c.shown;
}

// Reads an escaped name back; nullopt where the text could not have come from Escaped.
std::optional<std::string> Unescaped(const std::string& shown) {
  std::string name;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(shown[i]);
    const bool c1 = c == 0xc2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) < 0xa0;
    if (c < 0x20 || c == 0x7f || c1) return std::nullopt;
    if (c != '\\') {
      name.push_back(shown[i]);
      continue;
    }
    if (++i == shown.size()) return std::nullopt;
    switch (shown[i]) {
      case '\\':
        name.push_back('\\');
        break;
      case 't':
        name.push_back('\t');
        break;
      case 'n':
        name.push_back('\n');
        break;
      case 'r':
        name.push_back('\r');
        break;
      case 'x':
        if (i + 2 >= shown.size() || !std::isxdigit(static_cast<unsigned char>(shown[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(shown[i + 2]))) {
          return std::nullopt;
        }
        name.push_back(static_cast<char>(std::stoi(shown.substr(i + 1, 2), nullptr, 16)));
        i += 2;
        break;
      default:
        return std::nullopt;
    }
  }
  return name;
}

// Every name comes back from what is shown, so no two names are shown alike; and what is shown
// holds no control character at all.
TEST(Escaped, EveryNameCanBeReadBack) {
  std::mt19937 random(7);
  // Bytes that make the troubles: controls, a backslash, the letter x, UTF-8 leads and tails.
  constexpr char kTroubles[] = "\x00\x01\x1b\n\r\t\x7f\\x a\xc2\x9b\xa0\xc3\xe6\x97\xed\xf0\x9f\xff";
  const std::string bytes(kTroubles, sizeof kTroubles);  // the last NUL too
  for (int i = 0; i < 100000; ++i) {
    std::string name(std::uniform_int_distribution<std::size_t>(0, 8)(random), ' ');
    for (char& c : name) c = bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)];
    const std::string shown = Escaped(name);
    ASSERT_EQ(Unescaped(shown), name) << shown;
    // Nothing but whole valid UTF-8 went through as it was.
    std::string unescaped_bytes = shown;
    std::erase(unescaped_bytes, '\\');
    ASSERT_EQ(Escaped(unescaped_bytes), unescaped_bytes) << shown;
  }
}

}  // namespace
}  // namespace slimtune::driver
