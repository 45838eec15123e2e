/*
 * Checks that a failed call is reported with the errno of the file it was made on and, for a
 * written file, with the code of the right record. FailingFile stands in for a real file: a test
 * sets the outcome of each call in its fields, then hands the helpers a pointer to a
 * platform::File member, which reaches the override by virtual dispatch. The settings stay until
 * changed, so a call can be repeated with the same outcome.
 */
#include "driver/base/failed_call.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace slimtune::driver {
namespace {

// A written file whose flush, sync and close fail as they are told, each with its own errno,
// the bytes of record `tag` being the ones that did not get there.
class FailingFile final : public platform::File {
 public:
  // A negative value lets the call succeed; zero or more makes it fail with that errno. The
  // default 0 is thus a failure without an errno, and a test that wants success must set -1.
  int flush_error = 0, sync_error = 0, close_error = 0, tag = 0;

  std::size_t Read(void*, std::size_t) override { return 0; }
  std::size_t Write(const void*, std::size_t count) override { return count; }
  bool Seek(std::uint64_t) override { return true; }
  std::uint64_t Position() const override { return 0; }
  std::int64_t Size() override { return 0; }
  unsigned Permissions() const override { return 0644; }
  bool Flush() override { return Step(flush_error); }
  bool Sync() override { return Step(sync_error); }
  bool Close() override { return Step(close_error); }
  int FailedTag() const override { return tag; }
  int LastError() const override { return last_error_; }

 private:
  // Success leaves last_error_ as it was, so an old errno stays readable after a later call that
  // went well.
  bool Step(int error) {
    if (error < 0) return true;
    last_error_ = error;
    return false;
  }
  int last_error_ = 0;
};

TEST(WriteThrough, TheFailedCallsReasonAndTheRecordsCode) {
  struct Case {
    bool (platform::File::*call)();
    int tag;
    int code;
    int system_error;
  } cases[] = {
      {&platform::File::Flush, 0, static_cast<int>(xm::FormatError::kWriteSampleData), EIO},
      {&platform::File::Sync, 0, static_cast<int>(xm::FormatError::kWriteSampleData), ENOSPC},
      {&platform::File::Close, static_cast<int>(xm::FormatError::kWritePattern),
       static_cast<int>(xm::FormatError::kWritePattern), EDQUOT},
      {&platform::File::Sync, 0, static_cast<int>(xm::FormatError::kWriteSampleData), 0},
  };
  // Tag 0 names no record and must give the fallback code for sample data; the Close case has a
  // tag of its own, which must win over it.
  for (const Case& c : cases) {
    FailingFile file;
    file.flush_error = file.sync_error = file.close_error = -1;
    file.tag = c.tag;
    EXPECT_EQ(WriteThroughFailure(file, c.call), std::nullopt);
    // An earlier failure of the file is not the reason of this one.
    file.flush_error = EBADF;
    // Leaves EBADF behind in the file. In the last case the failing Sync must replace it even with
    // 0.
    file.Flush();
    file.flush_error = -1;
    // Only the call under test is made to fail; the other two still succeed, so a helper that made
    // the wrong call would return nullopt.
    if (c.call == &platform::File::Flush) file.flush_error = c.system_error;
    if (c.call == &platform::File::Sync) file.sync_error = c.system_error;
    if (c.call == &platform::File::Close) file.close_error = c.system_error;
    const std::optional<FatalError> failure = WriteThroughFailure(file, c.call);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), c.code);
    EXPECT_EQ(failure->system_error(), c.system_error);
    EXPECT_THROW(WriteThrough(file, c.call), FatalError);
  }
}

TEST(FailureOf, TheErrnoOfTheObjectTheCallWasMadeOn) {
  FailingFile file, other;
  file.sync_error = -1;
  other.sync_error = EIO;
  // Gives `other` an EIO before `file` fails, so that a reason taken from the wrong object would
  // show up as EIO instead of ENOSPC.
  other.Sync();
  EXPECT_EQ(FailureOf(file, &platform::File::Sync), std::nullopt);
  file.sync_error = ENOSPC;
  EXPECT_EQ(FailureOf(file, &platform::File::Sync), ENOSPC);
  platform::FileAttributes attributes;
  EXPECT_EQ(FailureOf(file, &platform::File::Attributes, attributes), std::nullopt);  // the default has none
}

}  // namespace
}  // namespace slimtune::driver
