#include "driver/base/name_set.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace slimtune::driver {
namespace {

// Against a set of strings, through the growth of its table: names that start others, that
// differ only in letter case, and that come twice.
TEST(NameSet, HoldsEachNameOnceInTheOrderTheyCame) {
  NameSet names;
  std::set<std::string> expected;
  std::vector<std::string> order;
  EXPECT_FALSE(names.contains(""));
  EXPECT_TRUE(names.begin() == names.end());
  for (int i = 0; i < 3000; ++i) {
    const std::string name =
        (i % 5 == 0 ? std::string("SONG") : std::string("song")) + std::to_string(i % 1700);
    for (const std::string& one : {name, name.substr(0, name.size() - 1)}) {
      if (expected.insert(one).second) order.push_back(one);
      names.emplace(one);
    }
  }
  EXPECT_FALSE(names.contains("Song1"));
  EXPECT_TRUE(names.contains("song1"));
  EXPECT_FALSE(names.contains("song17000"));
  EXPECT_EQ(names.size(), expected.size());
  for (const std::string& one : expected) EXPECT_TRUE(names.contains(one)) << one;
  const std::vector<std::string> listed(names.begin(), names.end());
  EXPECT_EQ(listed, order);

  NameSet more;
  more.insert(order.begin(), order.end());
  EXPECT_EQ(std::vector<std::string>(more.begin(), more.end()), order);
}

// A name's number is the order it came in, the same whether it is added again or looked up,
// before and after the table grows (and with room made for it first).
TEST(NameSet, NumbersEachNameByItsArrival) {
  for (const std::size_t room : {std::size_t{0}, std::size_t{10}, std::size_t{5000}}) {
    NameSet names;
    names.reserve(room);
    EXPECT_EQ(names.find("a"), std::nullopt);
    for (std::uint32_t i = 0; i < 2000; ++i) {
      EXPECT_EQ(names.emplace("n" + std::to_string(i)), std::make_pair(i, true));
      EXPECT_EQ(names.emplace("n" + std::to_string(i / 2)), std::make_pair(i / 2, false));
    }
    for (std::uint32_t i = 0; i < 2000; ++i) EXPECT_EQ(names.find("n" + std::to_string(i)), i);
    EXPECT_EQ(names.find("n2000"), std::nullopt);
    EXPECT_EQ(names.size(), 2000u);
  }
}

}  // namespace
}  // namespace slimtune::driver
