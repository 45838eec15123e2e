#include "platform/name_pattern.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace slimtune::platform {
namespace {

TEST(MatchesPattern, OnlyStarAndQuestionMarkAreWildcards) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"song.xm", "song.xm", true},
      {"SONG.XM", "song.xm", true},
      {"*.XM", "Song.Xm", true},
      {"song.xm", "song.xmx", false},
      {"song.xm", "song.x", false},
      // Brackets and backslashes stand for themselves.
      {"song[1].xm", "song[1].xm", true},
      {"song[1].xm", "song1.xm", false},
      {"[bo]*", "b.xm", false},
      {"[bo]*", "[bo].xm", true},
      {"[a-c].xm", "b.xm", false},
      {"[!a].xm", "[!a].xm", true},
      {"[", "[", true},
      {"a]", "a]", true},
      {"a\\b", "ab", false},
      {"a\\b", "a\\b", true},
      {"a\\*", "a*", false},  // the backslash is a character, the star still a wildcard
      {"a\\*", "a\\anything", true},
      {"\\?", "\\x", true},
      {"Song [remix].xm", "song [REMIX].XM", true},
      // "?" is one byte; letters fold as in ASCII only.
      {"?", "\xff", true},
      {"caf?.xm", "caf\xc3\xa9.xm", false},
      {"caf??.xm", "caf\xc3\xa9.xm", true},
      {"CAF\xc3\x89.XM", "caf\xc3\xa9.xm", false},
      {"caf\xc3\xa9.XM", "CAF\xc3\xa9.xm", true},
      // "*" is any run, also none and also one that starts with ".".
      {"*", "", true},
      {"*", ".hidden.xm", true},
      {"*.xm", ".xm", true},
      {"**", "x", true},
      {"a**b", "ab", true},
      {"*?", "", false},
      {"*?", "x", true},
      {"?*?", "a", false},
      {"?*?", "ab", true},
      {"*.xm", "song.xm.bak", false},
      {"*.xm*", "song.xm.bak", true},
      {"*ab", "aab", true},
      {"a*ab", "aaab", true},
      {"a*b*c", "abcbc", true},
      {"*a*b*c*", "xaybzc", true},
      {"*a*b*c*", "xaybz", false},
      {"", "", true},
      {"", "a", false},
      {"?", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
  }
}

// Where the C library's matcher has no special characters of its own to offer (no brackets,
// no backslashes), the two agree: on every pattern and name of a small alphabet.
TEST(MatchesPattern, AgreesWithFnmatchWithoutBracketsOrBackslashes) {
  std::mt19937 random(20);
  const std::string pattern_letters = "aAbB.*?";
  const std::string name_letters = "aAbB.";
  auto make = [&random](const std::string& letters, std::size_t longest) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, longest)(random), ' ');
    for (char& c : text)
      c = letters[std::uniform_int_distribution<std::size_t>(0, letters.size() - 1)(random)];
    return text;
  };
  for (int i = 0; i < 200000; ++i) {
    const std::string pattern = make(pattern_letters, 7);
    const std::string name = make(name_letters, 9);
    ASSERT_EQ(MatchesPattern(pattern, name), fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0)
        << pattern << " ~ " << name;
  }
}

// Many stars against a long name that almost matches: a matcher that tries every split of the
// name among the stars would not come back from this.
TEST(MatchesPattern, ManyStarsDoNotMultiplyTheWork) {
  const std::string name(4000, 'a');
  EXPECT_FALSE(MatchesPattern("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(MatchesPattern("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*", name));
}

}  // namespace
}  // namespace slimtune::platform
