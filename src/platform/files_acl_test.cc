// A file the file layer makes has the permission bits it was asked for and no ACL, also in a
// folder whose default ACL would let another user in: from the moment it exists, not only once
// a module's attributes are given to it; and also where the folder gains that ACL while the
// run works in it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "testing/acl.h"
#include "testing/files_test_support.h"
#include "testing/temp_dir.h"

namespace slimtune::platform {
namespace {

constexpr unsigned kOtherUser = 5678;

// What the open file carries, as the run would copy it: its mode, and whether it has an ACL.
std::string Carries(File& file) {
  FileAttributes attributes;
  if (!file.Attributes(attributes)) return "unreadable";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", attributes.mode);
  std::string text = mode;
  for (const auto& [name, value] : attributes.extended) {
    if (name == testing::kAccessAcl) text += " with an ACL";
  }
  return text;
}

// `midway`: the folder gains the ACL only after the run made its first file there.
void CheckFolder(const std::string& default_acl, bool midway) {
  testing::TempDir dir;
  RealFileSystem files;
  ASSERT_EQ(files.OpenFolder(dir.path(), platform::FolderUse::kWork), FolderResult::kLocked);
  if (midway) {
    ASSERT_NE(files.CreateTemp("first", 0644), nullptr);
  }
  if (const std::string why_not = testing::SetDefaultAcl(dir.path(), default_acl); !why_not.empty()) {
    GTEST_SKIP() << why_not;
  }
  // A file made the usual way does inherit it here (one without named entries narrows its
  // bits alone: 0664 becomes 0600).
  const std::string probe = dir / "probe";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0664);
  ASSERT_GE(fd, 0);
  close(fd);
  if (!testing::Attribute(probe, testing::kAccessAcl) && ModeOf(probe) != 0600) {
    GTEST_SKIP() << "new files inherit no ACL here";
  }

  const mode_t saved = umask(0022);
  for (const unsigned bits : {0640u, 0600u, 0664u, 0444u, 0644u, 0755u, 02750u}) {
    SCOPED_TRACE(bits);
    char expected[8];
    std::snprintf(expected, sizeof expected, "%04o", bits);
    const std::string name = "t" + std::to_string(bits);
    std::unique_ptr<File> named = files.CreateTemp(name, bits);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(Carries(*named), expected);
    EXPECT_EQ(ModeOf(dir / name), bits);
    EXPECT_FALSE(testing::Attribute(dir / name, testing::kAccessAcl));

    std::unique_ptr<File> unnamed = files.CreateUnnamed(bits);
    if (!unnamed) continue;  // no unnamed files on this file system
    EXPECT_EQ(Carries(*unnamed), expected);
    ASSERT_EQ(unnamed->Link("u" + name), LinkResult::kDone);
    EXPECT_EQ(ModeOf(dir / ("u" + name)), bits);
    EXPECT_FALSE(testing::Attribute(dir / ("u" + name), testing::kAccessAcl));
  }
  umask(saved);
}

TEST(FilesAcl, NewFilesTakeNothingFromTheFoldersDefaultAcl) {
  using testing::AclEntry;
  for (const bool midway : {false, true}) {
    SCOPED_TRACE(midway ? "the ACL set while the folder is in use" : "the ACL there from the start");
    {
      SCOPED_TRACE("another user may read and write");
      CheckFolder(testing::UserMayReadAndWrite(kOtherUser), midway);
    }
    // Where the ACL came off, its bits are gone too: the owner's as well.
    SCOPED_TRACE("the owner may only read, and another user as well");
    CheckFolder(testing::AclValue({{AclEntry::kOwner, 4},
                                   {AclEntry::kUser, 4, kOtherUser},
                                   {AclEntry::kOwningGroup, 0},
                                   {AclEntry::kMask, 4},
                                   {AclEntry::kOthers, 0}}),
                midway);
    // Without named entries the ACL leaves no attribute behind, only narrower bits.
    SCOPED_TRACE("the owner alone, without named entries");
    CheckFolder(
        testing::AclValue({{AclEntry::kOwner, 6}, {AclEntry::kOwningGroup, 0}, {AclEntry::kOthers, 0}}),
        midway);
  }
}

}  // namespace
}  // namespace slimtune::platform
