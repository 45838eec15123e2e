#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"

namespace slimtune::platform {
namespace {

// Many names, alike in their first bytes or to their ends, one the start of another, bytes
// above 127: the listing comes out in the order the names compare.
TEST(Listing, SortsAsTheNamesCompare) {
  std::mt19937 random(7);
  const std::vector<std::string> stems = {"",         "Song number ",      "T0000",
                                          "abcdefgh", "abcdefghijklmnopq", "\xC3\xA9t\xC3\xA9 "};
  for (const std::size_t count : {5u, 40u, 3000u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> names;
    Listing listing;
    while (names.size() < count) {
      std::string name = stems[random() % stems.size()];
      const std::size_t tail = random() % 12;
      for (std::size_t i = 0; i < tail; ++i) name += static_cast<char>("aZ.0_\x80\xFF"[random() % 7]);
      if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
      names.push_back(name);
      listing.Add({.name = names.back()});
    }
    listing.SortByName();
    std::sort(names.begin(), names.end());
    std::vector<std::string> listed;
    for (const DirectoryEntry& entry : listing) listed.emplace_back(entry.name);
    EXPECT_EQ(listed, names);
  }
}

}  // namespace
}  // namespace slimtune::platform
