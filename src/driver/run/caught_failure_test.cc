/*
 * Throws one exception for each rung of the catch ladder and checks the kind, code and details of
 * the failure it becomes.
 */
#include "driver/run/caught_failure.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "driver/base/run_error.h"
#include "platform/out_of_memory.h"

namespace slimtune::driver {
namespace {

FatalError CaughtFrom(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (...) {
    return CaughtFailure();
  }
  // ADD_FAILURE marks the test failed without leaving the function, so a value must still be
  // returned.
  ADD_FAILURE() << "nothing was thrown";
  return FatalError::WithCode(0);
}

TEST(CaughtFailure, AnythingThrownEndsAsTheFailureTheErrorScreenShows) {
  const FatalError error = CaughtFrom([] { throw FatalError(RunError::kFolderBusy).set_system_error(11); });
  EXPECT_EQ(error.kind(), FatalError::Kind::kError);
  EXPECT_EQ(error.code(), static_cast<int>(RunError::kFolderBusy));
  EXPECT_EQ(error.system_error(), 11);

  // A bad_alloc carries no size, so the refused request is noted first and comes back as the
  // detail.
  platform::NoteRefusedAllocation(12345);
  const FatalError memory = CaughtFrom([] { throw std::bad_alloc(); });
  EXPECT_EQ(memory.kind(), FatalError::Kind::kOutOfMemory);
  EXPECT_EQ(memory.code(), kOutOfMemoryStatus);
  EXPECT_EQ(memory.detail(), 12345u);
  // The note outlasts the throw, so it is set back for later tests.
  platform::NoteRefusedAllocation(0);

  const FatalError other = CaughtFrom([] { throw std::runtime_error("no such thing"); });
  EXPECT_EQ(other.kind(), FatalError::Kind::kError);
  EXPECT_EQ(other.code(), 255);
}

}  // namespace
}  // namespace slimtune::driver
