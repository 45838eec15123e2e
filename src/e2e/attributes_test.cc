// The optimised module keeps what the original carried besides its bytes: owner and group,
// permission and set-id bits, extended attributes and ACLs, access and modification times; and
// where the run may not keep the owner, it never gives anybody more access than before.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/acl.h"
#include "testing/example_module.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
constexpr uid_t kSomeUser = 4321;
constexpr gid_t kSomeGroup = 4321;
constexpr uid_t kOtherUser = 5678;  // whom a folder's default ACL lets in

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> ExtendedAttributes(const std::string& path) {
  std::map<std::string, std::string> attributes;
  char names[4096];
  const ssize_t length = llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < length;) {
    const std::string name = names + at;
    at += static_cast<ssize_t>(name.size()) + 1;
    char value[4096];
    const ssize_t size = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    if (size >= 0) attributes[name] = std::string(value, static_cast<std::size_t>(size));
  }
  return attributes;
}

// An access ACL: the owner rw, the user `reader` r, the group r (the mask r), others nothing.
std::string AccessAcl(uid_t reader) {
  using testing::AclEntry;
  return testing::AclValue({{AclEntry::kOwner, 6},
                            {AclEntry::kUser, 4, reader},
                            {AclEntry::kOwningGroup, 4},
                            {AclEntry::kMask, 4},
                            {AclEntry::kOthers, 0}});
}

struct Carried {
  ino_t inode;  // not described: which file it is
  uid_t owner;
  gid_t group;
  unsigned mode;
  timespec accessed, modified;
  std::map<std::string, std::string> extended;
};

Carried CarriedBy(const std::string& path) {
  struct stat info;
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return {info.st_ino,
          info.st_uid,
          info.st_gid,
          static_cast<unsigned>(info.st_mode) & 07777u,
          info.st_atim,
          info.st_mtim,
          ExtendedAttributes(path)};
}

std::string Describe(const Carried& c) {
  std::string text = std::to_string(c.owner) + ":" + std::to_string(c.group) + " mode " +
                     [&] {
                       char octal[8];
                       std::snprintf(octal, sizeof octal, "%04o", c.mode);
                       return std::string(octal);
                     }() +
                     " mtime " + std::to_string(c.modified.tv_sec) + "." +
                     std::to_string(c.modified.tv_nsec) + " atime " + std::to_string(c.accessed.tv_sec) +
                     "." + std::to_string(c.accessed.tv_nsec);
  for (const auto& [name, value] : c.extended) text += " " + name + "(" + std::to_string(value.size()) + ")";
  return text;
}

// Runs the program in `dir` as it is, or as `user` (through setpriv, its copy that others may
// start) when that is set.
testing::BinaryRun RunAs(const std::string& dir, std::optional<uid_t> user, bool backups) {
  std::vector<std::string> arguments = {"*.xm"};
  if (!backups) arguments.push_back("-NB");
  if (!user) return testing::RunBinary(SLIMTUNE_BINARY, arguments, dir);
  const std::string& program = testing::ProgramForNobody(SLIMTUNE_BINARY).path;
  return testing::RunBinary(testing::kSetpriv, testing::AsUser(*user, program, arguments), dir);
}

struct Case {
  const char* what;
  // Makes the module what the case needs; false when this machine can't.
  std::function<void(const std::string& module)> prepare;
  std::optional<uid_t> run_as;  // the run's user, when not the test's own
  // What the optimised module must carry, from what the original carried.
  std::function<Carried(Carried original)> expect;
};

Carried Same(Carried original) { return original; }

void SetTimes(const std::string& path) {
  // 2001-09-09 01:46:40.123456789 and 1999-12-31 23:59:59.5: a song's dates, not the run's.
  const timespec times[2] = {{946684799, 500000000}, {1000000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void Own(const std::string& path, uid_t owner, gid_t group, unsigned mode) {
  ASSERT_EQ(chown(path.c_str(), owner, group), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void Tag(const std::string& path) {
  const std::string tag = "collected 2003, ripped from the original disk";
  ASSERT_EQ(setxattr(path.c_str(), "user.collector", tag.data(), tag.size(), 0), 0) << std::strerror(errno);
}

// How the folder and the run are set up around a case.
struct Setting {
  bool backups = true;
  std::string default_acl{};  // the folder's, given to it once the module is there
};

void CheckCase(const Case& c, const std::string& dir, const Setting& setting = {}) {
  SCOPED_TRACE(c.what);
  const std::string module = dir + "/SONG.XM";
  const Bytes original = testing::Build(testing::ExampleModule());
  WriteFile(module, original);
  c.prepare(module);
  if (!setting.default_acl.empty()) {
    ASSERT_EQ(testing::SetDefaultAcl(dir, setting.default_acl), "");
  }
  if (::testing::Test::HasFatalFailure()) return;
  const Carried before = CarriedBy(module);

  const testing::BinaryRun run = RunAs(dir, c.run_as, setting.backups);
  ASSERT_TRUE(run.exited && run.status == 0) << run.Describe() << "\n" << run.output;
  // Looked at before they are read, which may set their access times.
  const Carried after = CarriedBy(module);
  ASSERT_TRUE(ReadFile(module) != original) << "the module was not optimised";
  const Carried expected = c.expect(before);
  EXPECT_EQ(Describe(after), Describe(expected));
  if (!setting.backups) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"SONG.XM"});
    return;
  }
  Carried backup = CarriedBy(dir + "/SONG.BAK");
  ASSERT_TRUE(ReadFile(dir + "/SONG.BAK") == original);
  // The backup is the original file itself, with all it carries (reading it may have set its
  // access time); where the run may not link another user's file, it is a copy that carries
  // what the new module carries.
  if (backup.inode == before.inode) {
    backup.accessed = before.accessed;
    EXPECT_EQ(Describe(backup), Describe(before));
  } else {
    EXPECT_EQ(Describe(backup), Describe(expected));
  }
}

std::vector<Case> Cases() {
  return {
      {"the run's own file, with a tag and old dates",
       [](const std::string& m) {
         Tag(m);
         SetTimes(m);
         ASSERT_EQ(chmod(m.c_str(), 0640), 0);
       },
       std::nullopt, Same},
      {"root's run over a user's private module",
       [](const std::string& m) {
         Own(m, kSomeUser, kSomeGroup, 0600);
         SetTimes(m);
       },
       std::nullopt, Same},
      {"set-id bits and an ACL",
       [](const std::string& m) {
         Own(m, kSomeUser, kSomeGroup, 06750);
         const std::string acl = AccessAcl(kNobody);
         ASSERT_EQ(setxattr(m.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
             << std::strerror(errno);
         Tag(m);
         SetTimes(m);
       },
       std::nullopt, Same},
      {"a user's run over their own module in a shared folder",
       [](const std::string& m) {
         Own(m, kNobody, kNoGroup, 0644);
         Tag(m);
         SetTimes(m);
       },
       kNobody, Same},
      {"a user's run over another user's module: the new file is the runner's, without group or set-id "
       "access",
       [](const std::string& m) {
         Own(m, kSomeUser, kSomeGroup, 06664);
         const std::string acl = AccessAcl(kNobody);
         ASSERT_EQ(setxattr(m.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
         ASSERT_EQ(chmod(m.c_str(), 06644), 0);  // the ACL's mask is r
         Tag(m);
         SetTimes(m);
       },
       kNobody,
       [](Carried original) {
         original.owner = kNobody;
         original.group = kNoGroup;
         original.mode &= ~static_cast<unsigned>(S_ISUID | S_ISGID | S_IRWXG);
         original.extended.erase("system.posix_acl_access");
         return original;
       }},
  };
}

class Attributes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "owners, groups and other users need a run as root";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to run as another user";
    // The folder is shared: every user may write in it.
    ASSERT_EQ(chmod(top_.path().c_str(), 0755), 0);
  }

  testing::TempDir top_;
};

TEST_F(Attributes, TheOptimisedModuleCarriesWhatTheOriginalCarried) {
  const testing::ProgramForOthers& nobody = testing::ProgramForNobody(SLIMTUNE_BINARY);
  if (nobody.path.empty()) GTEST_SKIP() << nobody.why_not;
  const std::vector<Case> cases = Cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string dir = top_ / ("case" + std::to_string(i));
    fs::create_directory(dir);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    CheckCase(c, dir);
  }
}

// A folder whose default ACL lets a user in gives that ACL to every file made in it; the new
// module, and a backup made as a copy, still carry exactly the original's ACL, or none, with
// its permission bits, with backups and without.
TEST_F(Attributes, AFolderDefaultAclIsGivenToNoFileOfTheRun) {
  const testing::ProgramForOthers& nobody = testing::ProgramForNobody(SLIMTUNE_BINARY);
  if (nobody.path.empty()) GTEST_SKIP() << nobody.why_not;
  const std::string acl = testing::UserMayReadAndWrite(kOtherUser);
  const std::string probe_dir = top_ / "probe";
  fs::create_directory(probe_dir);
  if (const std::string why_not = testing::SetDefaultAcl(probe_dir, acl); !why_not.empty())
    GTEST_SKIP() << why_not;
  const std::vector<Case> cases = Cases();
  for (const bool backups : {true, false}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(backups ? "with backups" : "-NB");
      const std::string dir = top_ / ("case" + std::to_string(i) + (backups ? "" : "-NB"));
      fs::create_directory(dir);
      ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
      CheckCase(cases[i], dir, {.backups = backups, .default_acl = acl});
    }
  }
}

// On a file system without extended attributes (ramfs) there is nothing to copy, and that is
// no error; owner, mode and dates are kept all the same.
TEST_F(Attributes, AFileSystemWithoutExtendedAttributesKeepsTheRest) {
  const std::string dir = top_ / "ramfs";
  fs::create_directory(dir);
  if (mount("ramfs", dir.c_str(), "ramfs", MS_NOSUID | MS_NODEV, "mode=0777") != 0) {
    GTEST_SKIP() << "can't mount a ramfs here: " << std::strerror(errno);
  }
  const std::string probe = dir + "/probe";
  WriteFile(probe, {1});
  const bool has_xattrs = setxattr(probe.c_str(), "user.t", "1", 1, 0) == 0;
  fs::remove(probe);
  if (has_xattrs) {
    umount2(dir.c_str(), MNT_DETACH);
    GTEST_SKIP() << "ramfs takes extended attributes on this kernel";
  }
  CheckCase({"ramfs",
             [](const std::string& m) {
               Own(m, kSomeUser, kSomeGroup, 02640);
               SetTimes(m);
             },
             std::nullopt, Same},
            dir);
  umount2(dir.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace slimtune::driver
