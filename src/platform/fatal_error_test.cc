/*
 * Checks that a FatalError carries its reason in its own storage, through copying and throwing,
 * and tells an absent reason from an empty one.
 */
#include "platform/fatal_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace slimtune {
namespace {

enum class Failure : std::uint8_t { kSome = 7 };

TEST(FatalError, HoldsItsOwnReason) {
  std::optional<FatalError> kept;
  {
    std::string said = "worker ended by SIGKILL";
    kept = FatalError(Failure::kSome, said);
    // Otherwise a reason that only pointed at the string could pass on leftover bytes.
    said.assign(said.size(), 'x');
  }
  const FatalError copy = *kept;
  kept.reset();
  ASSERT_NE(copy.reason(), nullptr);
  EXPECT_STREQ(copy.reason(), "worker ended by SIGKILL");
  EXPECT_EQ(copy.code(), 7);
}

TEST(FatalError, ReasonAbsentOrEmptyOrLong) {
  EXPECT_EQ(FatalError(Failure::kSome).reason(), nullptr);
  ASSERT_NE(FatalError(Failure::kSome, "").reason(), nullptr);
  EXPECT_STREQ(FatalError(Failure::kSome, "").reason(), "");
  // Longer than any line that shows it: the error keeps all that a line can show.
  const std::string longer(1000, 'n');
  // Of 1000 characters 255 are kept; the 256th byte holds the terminator.
  EXPECT_EQ(std::string(FatalError(Failure::kSome, longer).reason()), longer.substr(0, 255));
  try {
    // The joined string is a temporary, gone before the handler reads the reason.
    RaiseSystemError(Failure::kSome, 28, std::string("a") + "/b would take one name");
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.reason(), "a/b would take one name");
    EXPECT_EQ(error.system_error(), 28);
  }
}

}  // namespace
}  // namespace slimtune
