#include "platform/name_pattern.h"

#include <cstddef>

namespace slimtune::platform {
namespace {

// As DOS users expect: "*.XM" matches "song.xm". Only ASCII letters fold, as in the C locale.
char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t p = 0;
  std::size_t n = 0;
  // The last "*" met, and where in the name its run ends for now. A mismatch after it lets the
  // run take one byte more; an earlier "*" need never be taken up again, since this one can
  // take whatever that one would have taken.
  std::size_t star = kNone;
  std::size_t star_end = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_end = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || Folded(pattern[p]) == Folded(name[n]))) {
      ++p;
      ++n;
    } else if (star != kNone) {
      p = star + 1;
      n = ++star_end;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace slimtune::platform
