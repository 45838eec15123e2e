/*
 * Checks that ForwardingFile and ForwardingFileSystem pass each call on to the object they wrap,
 * with its arguments, and bring its answer back. Recording doubles stand in for the inner file and
 * file system: they append a line of text per call to a shared log and answer with fixed values.
 * Two tables hold one call per row with the log lines and the answer expected, and a loop runs
 * each row on fresh objects. The row names are also compared with the virtual functions read out
 * of the platform header's text, so a virtual added there fails the test until it has a row. The
 * remaining tests cover copying between two wrapped files and the Wrap hook.
 */
#include "testing/forwarding_file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/folder_tree.h"

namespace slimtune::testing {
namespace {

using Log = std::vector<std::string>;

// Writes each call it gets, with its arguments, into `log`, and answers with a value that no
// default of platform::File gives, so that a call answered by anything but this file shows.
class RecordingFile final : public platform::File {
 public:
  // `log` is kept by reference, so it has to outlive the file; the tests declare it before the
  // objects that write to it.
  RecordingFile(std::string name, Log& log) : name_(std::move(name)), log_(log) {}

  std::size_t Read(void*, std::size_t count) override { return Note("Read", count, 41); }
  std::size_t Write(const void*, std::size_t count) override { return Note("Write", count, 42); }
  bool Seek(std::uint64_t position) override { return Note("Seek", position, false); }
  std::uint64_t Position() const override { return Note("Position", 0, 43); }
  std::optional<Moved> CopyFrom(platform::File& source, std::uint64_t count) override {
    // The cast shows what really arrived. A source still inside its ForwardingFile isn't a
    // RecordingFile and would be logged as "another file", so the name in the log proves that the
    // source was unwrapped on the way.
    auto* from = dynamic_cast<RecordingFile*>(&source);
    log_.push_back(name_ + " CopyFrom " + (from != nullptr ? from->name_ : "another file") + " " +
                   std::to_string(count));
    return Moved{44, true};
  }
  // There is no answer to give back, so the 0 only fills Note's last parameter. The tag becomes an
  // unsigned 64-bit number in the log, which leaves small positive tags such as 12 unchanged.
  void TagWrites(int tag) override { Note("TagWrites", tag, 0); }
  int FailedTag() const override { return Note("FailedTag", 0, 45); }
  std::int64_t Size() override { return Note("Size", 0, 46); }
  // Octal 0604 is 6 * 64 + 4 = 388, the decimal text that the table expects.
  unsigned Permissions() const override { return Note("Permissions", 0, 0604u); }
  platform::FileIdentity Identity() const override {
    Note("Identity", 0, 0);
    return {.device = 7, .inode = 47};
  }
  bool Attributes(platform::FileAttributes& attributes) override {
    // The answer comes back by two ways here, the reference parameter and the return value. The
    // row checks both, as "0 48".
    attributes.owner = 48;
    return Note("Attributes", 0, false);
  }
  bool SetAttributes(const platform::FileAttributes& attributes) override {
    return Note("SetAttributes", attributes.owner, false);
  }
  platform::LinkResult Link(const std::string& name) override {
    log_.push_back(name_ + " Link " + name);
    return platform::LinkResult::kDone;
  }
  bool Matches(std::uint64_t position, const void*, std::size_t count) override {
    // Note takes one number, so position and count are logged as their sum: position 30 with count
    // 3 gives "a Matches 33".
    return Note("Matches", position + count, true);
  }
  void ReleaseBuffer() override { Note("ReleaseBuffer", 0, 0); }
  bool Flush() override { return Note("Flush", 0, false); }
  bool Sync() override { return Note("Sync", 0, false); }
  void StartSync() override { Note("StartSync", 0, 0); }
  void StartWriteOut() override { Note("StartWriteOut", 0, 0); }
  bool Close() override { return Note("Close", 0, false); }
  int LastError() const override { return Note("LastError", 0, 49); }

 private:
  // The answer's type is deduced from the literal at the call and converted by the caller's return
  // type. Being const, this serves the const members too; the log can still grow, because the
  // constness doesn't reach through the reference `log_`.
  template <typename T>
  T Note(const char* call, std::uint64_t argument, T answer) const {
    log_.push_back(name_ + " " + call + " " + std::to_string(argument));
    return answer;
  }

  std::string name_;
  Log& log_;
};

// The same for a file system; the files it makes record into the same log.
class RecordingFileSystem final : public platform::FileSystem {
 public:
  explicit RecordingFileSystem(Log& log) : log_(log) {}

  // The two OpenFolder overloads give different answers, kBusy here and kChanged for the tree, so
  // a row also shows which of them was reached.
  platform::FolderResult OpenFolder(const std::string& directory, platform::FolderUse use) override {
    return Note("OpenFolder " + directory + " " + std::to_string(static_cast<int>(use)),
                platform::FolderResult::kBusy);
  }
  platform::FolderResult OpenFolder(const platform::FolderTree& tree, std::uint32_t node,
                                    platform::FolderUse use) override {
    // The folder is logged as the path the tree makes of the node, which for "a" below "music" is
    // "music/a/", with a slash at the end.
    return Note("OpenFolder " + tree.Path(node) + " " + std::to_string(static_cast<int>(use)),
                platform::FolderResult::kChanged);
  }
  void LetGoOfFolders() override { Note("LetGoOfFolders", 0); }
  std::unique_ptr<platform::File> OpenRead(const std::string& path) override {
    // Making the file logs nothing, so the order in which the two arguments are evaluated doesn't
    // matter. The file takes the path as its name, which lets later log lines tell which file was
    // called.
    return Note("OpenRead " + path, File(path));
  }
  std::unique_ptr<platform::File> CreateTemp(const std::string& path, unsigned permissions) override {
    return Note("CreateTemp " + path + " " + std::to_string(permissions), File(path));
  }
  std::unique_ptr<platform::File> CreateUnnamed(unsigned permissions) override {
    return Note("CreateUnnamed " + std::to_string(permissions), File("unnamed"));
  }
  bool Erase(const std::string& path) override { return Note("Erase " + path, true); }
  bool EraseOwn(const std::string& path, const platform::FileIdentity& file) override {
    return Note("EraseOwn " + path + " " + std::to_string(file.inode), true);
  }
  bool Rename(const std::string& from, const std::string& to) override {
    return Note("Rename " + from + " " + to, true);
  }
  bool RenameOver(const std::string& from, const std::string& to) override {
    return Note("RenameOver " + from + " " + to, true);
  }
  platform::ReplaceResult Replace(const std::string& from, const platform::FileIdentity& from_is,
                                  const std::string& to, const platform::FileIdentity& to_was) override {
    // Only the inodes of the two identities are logged. They differ in the row (5 and 6), so
    // swapped identities would show.
    return Note("Replace " + from + " " + std::to_string(from_is.inode) + " " + to + " " +
                    std::to_string(to_was.inode),
                platform::ReplaceResult::kChanged);
  }
  bool Holds(const std::string& path, const platform::FileIdentity& file) override {
    return Note("Holds " + path + " " + std::to_string(file.inode), true);
  }
  bool Exists(const std::string& path) override { return Note("Exists " + path, true); }
  std::optional<unsigned> OwnerOf(const std::string& path) override {
    return Note("OwnerOf " + path, std::optional<unsigned>(4321));
  }
  bool StickyFolder() override { return Note("StickyFolder", true); }
  std::optional<platform::FileIdentity> FolderIdentity() override {
    return Note("FolderIdentity",
                std::optional<platform::FileIdentity>(platform::FileIdentity{.device = 1, .inode = 5}));
  }
  std::optional<unsigned> FolderPermissions() override {
    return Note("FolderPermissions", std::optional<unsigned>(0751));
  }
  bool MakeFolder(const std::string& name, unsigned permissions) override {
    return Note("MakeFolder " + name + " " + std::to_string(permissions), true);
  }
  std::size_t MaxNameLength() override { return Note("MaxNameLength", std::size_t{77}); }
  bool SyncAll() override { return Note("SyncAll", true); }
  std::unique_ptr<platform::FileSystem> Another() override {
    // The second file system writes into the same log, so a call made on it can be seen after it
    // is gone.
    return Note("Another",
                std::unique_ptr<platform::FileSystem>(std::make_unique<RecordingFileSystem>(log_)));
  }
  std::optional<platform::Listing> List(const std::string& directory, const std::string& pattern) override {
    platform::Listing listing;
    // One entry with a name that no argument of the call contains, so finding it in the result
    // shows that this listing came back.
    listing.Add({.name = "FOUND.XM"});
    return Note("List " + directory + " " + pattern, std::optional(std::move(listing)));
  }
  int LastError() const override {
    // Note of this class isn't const and this member is, so it appends to the log itself.
    log_.push_back("LastError");
    return 4322;
  }

 private:
  // The answer is taken by value and returned from that parameter, which moves it. This is what
  // lets the move-only unique_ptr answers of OpenRead, CreateTemp, CreateUnnamed and Another pass
  // through.
  template <typename T>
  T Note(const std::string& call, T answer) {
    log_.push_back(call);
    return answer;
  }
  // Inside this class the plain name File means this function, which is why the type is written
  // platform::File throughout.
  std::unique_ptr<platform::File> File(const std::string& name) {
    return std::make_unique<RecordingFile>(name, log_);
  }

  Log& log_;
};

// The members of a class of platform/files.h that a derived class can override.
std::set<std::string> VirtualsOf(const std::string& class_name) {
  // SLIMTUNE_SOURCE_DIR has to be defined by the build as the root of the source tree. If the
  // header can't be opened, the loop reads nothing and the set stays empty, which fails the
  // comparison with the tables.
  std::ifstream in(std::filesystem::path(SLIMTUNE_SOURCE_DIR) / "src/platform/files.h");
  // Captures the word right before the first parenthesis after `virtual`: from "virtual bool
  // Erase(const std::string& path)" it takes "Erase". The search goes line by line, so `virtual`,
  // the name and its parenthesis must stand on one line to be found.
  const std::regex declaration(R"(\bvirtual\s[^(]*?(\w+)\s*\()");
  std::set<std::string> names;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    // The space after the name keeps "File" from matching "class FileSystem".
    if (line.starts_with("class " + class_name + " ")) inside = true;
    // Only a closing brace in the first column ends the class; an indented one, of a nested type
    // say, doesn't.
    if (inside && line.starts_with("};")) break;
    std::smatch match;
    // Destructors are left out by their tilde, since they are no call to forward.
    if (inside && line.find('~') == std::string::npos && std::regex_search(line, match, declaration)) {
      names.insert(match[1]);
    }
  }
  return names;
}

// Works for both row types, as each has a `name`. Rows with the same name, such as the two for
// OpenFolder, become one entry, just as overloads do in VirtualsOf.
template <typename Row>
std::set<std::string> NamesOf(const std::vector<Row>& rows) {
  std::set<std::string> names;
  for (const Row& row : rows) names.insert(row.name);
  return names;
}

// One row a member: the call made on the forwarding object, what the inner one must have
// logged, and the answer that must come back.
struct FileRow {
  std::string name;
  // Turns whatever the call answers into text, so that one string field serves every type. A bool
  // becomes "0" or "1", and a call without an answer gives an empty or fixed string. `other` is
  // there for CopyFrom, which needs a second file.
  std::function<std::string(platform::File& file, platform::File& other)> call;
  Log logged;
  std::string answer;
};

// The expected lines start with "a", the name that the test gives to the inner file; "b" is the
// inner file of `other`. The numbers in the answers are those that RecordingFile returns.
const std::vector<FileRow> kFileRows = {
    {"Read",
     [](platform::File& f, platform::File&) {
       char b[5];
       return std::to_string(f.Read(b, 5));
     },
     {"a Read 5"},
     "41"},
    {"Write",
     [](platform::File& f, platform::File&) { return std::to_string(f.Write("xy", 2)); },
     {"a Write 2"},
     "42"},
    {"Seek", [](platform::File& f, platform::File&) { return std::to_string(f.Seek(9)); }, {"a Seek 9"}, "0"},
    {"Position",
     [](platform::File& f, platform::File&) { return std::to_string(f.Position()); },
     {"a Position 0"},
     "43"},
    {"CopyFrom",
     [](platform::File& f, platform::File& other) {
       const auto moved = f.CopyFrom(other, 11);
       // Both fields of the result go into the text, so losing either the count or the flag would
       // change "44 ended".
       return moved ? std::to_string(moved->written) + (moved->source_ended ? " ended" : "") : "none";
     },
     {"a CopyFrom b 11"},
     "44 ended"},
    {"TagWrites",
     [](platform::File& f, platform::File&) {
       f.TagWrites(12);
       return std::string();
     },
     {"a TagWrites 12"},
     ""},
    {"FailedTag",
     [](platform::File& f, platform::File&) { return std::to_string(f.FailedTag()); },
     {"a FailedTag 0"},
     "45"},
    {"Size", [](platform::File& f, platform::File&) { return std::to_string(f.Size()); }, {"a Size 0"}, "46"},
    {"Permissions",
     [](platform::File& f, platform::File&) { return std::to_string(f.Permissions()); },
     {"a Permissions 0"},
     "388"},
    {"Identity",
     [](platform::File& f, platform::File&) { return std::to_string(f.Identity().inode); },
     {"a Identity 0"},
     "47"},
    {"Attributes",
     [](platform::File& f, platform::File&) {
       platform::FileAttributes attributes;
       const bool ok = f.Attributes(attributes);
       return std::to_string(ok) + " " + std::to_string(attributes.owner);
     },
     {"a Attributes 0"},
     "0 48"},
    {"SetAttributes",
     [](platform::File& f, platform::File&) {
       platform::FileAttributes attributes;
       // The recording file logs the owner, so 13 in the log shows that these attributes arrived.
       attributes.owner = 13;
       return std::to_string(f.SetAttributes(attributes));
     },
     {"a SetAttributes 13"},
     "0"},
    {"Link",
     [](platform::File& f, platform::File&) { return std::to_string(static_cast<int>(f.Link("x.bak"))); },
     {"a Link x.bak"},
     std::to_string(static_cast<int>(platform::LinkResult::kDone))},
    {"Matches",
     [](platform::File& f, platform::File&) { return std::to_string(f.Matches(30, "abc", 3)); },
     {"a Matches 33"},
     "1"},
    {"ReleaseBuffer",
     [](platform::File& f, platform::File&) {
       f.ReleaseBuffer();
       return std::string();
     },
     {"a ReleaseBuffer 0"},
     ""},
    {"Flush",
     [](platform::File& f, platform::File&) { return std::to_string(f.Flush()); },
     {"a Flush 0"},
     "0"},
    {"Sync", [](platform::File& f, platform::File&) { return std::to_string(f.Sync()); }, {"a Sync 0"}, "0"},
    {"StartSync",
     [](platform::File& f, platform::File&) {
       f.StartSync();
       return std::string();
     },
     {"a StartSync 0"},
     ""},
    {"StartWriteOut",
     [](platform::File& f, platform::File&) {
       f.StartWriteOut();
       return std::string();
     },
     {"a StartWriteOut 0"},
     ""},
    {"Close",
     [](platform::File& f, platform::File&) { return std::to_string(f.Close()); },
     {"a Close 0"},
     "0"},
    {"LastError",
     [](platform::File& f, platform::File&) { return std::to_string(f.LastError()); },
     {"a LastError 0"},
     "49"},
};

TEST(ForwardingFile, PassesEveryCallToTheInnerFile) {
  // The sets must be equal both ways: a virtual without a row fails, and so does a row whose name
  // is no virtual of the class. The order of the rows is free.
  EXPECT_EQ(NamesOf(kFileRows), VirtualsOf("File")) << "a member of File without its row here";
  for (const FileRow& row : kFileRows) {
    SCOPED_TRACE(row.name);
    // A new log for each row, so that `logged` has to match everything the call caused: an extra
    // call to the inner file fails as surely as a lost one.
    Log log;
    ForwardingFile file(std::make_unique<RecordingFile>("a", log));
    ForwardingFile other(std::make_unique<RecordingFile>("b", log));
    EXPECT_EQ(row.call(file, other), row.answer);
    EXPECT_EQ(log, row.logged);
  }
}

// A source that forwards is unwrapped, so that the inner files copy between themselves; one
// that doesn't reaches the inner file as it is.
TEST(ForwardingFile, CopiesBetweenTheInnerFiles) {
  Log log;
  ForwardingFile out(std::make_unique<RecordingFile>("out", log));
  ForwardingFile in(std::make_unique<RecordingFile>("in", log));
  RecordingFile plain("plain", log);
  EXPECT_TRUE(out.CopyFrom(in, 5).has_value());
  // `plain` is no ForwardingFile, so there is nothing to unwrap and it must arrive as itself.
  EXPECT_TRUE(out.CopyFrom(plain, 6).has_value());
  EXPECT_EQ(log, (Log{"out CopyFrom in 5", "out CopyFrom plain 6"}));
}

struct FileSystemRow {
  std::string name;
  std::function<std::string(platform::FileSystem& files)> call;
  Log logged;
  std::string answer;
};

// Used by the rows' functions when they run. The two identities share a device and differ in the
// inode, the part that is logged.
const platform::FileIdentity kIdentity = {.device = 1, .inode = 5};
const platform::FileIdentity kOther = {.device = 1, .inode = 6};

// Permissions are given in octal and logged in decimal: 0640 is 6 * 64 + 4 * 8 = 416, 0600 is 384
// and 0750 is 488. In the same way the 0751 that FolderPermissions answers comes back as 489.
const std::vector<FileSystemRow> kFileSystemRows = {
    {"OpenFolder",
     [](platform::FileSystem& f) {
       return std::to_string(static_cast<int>(f.OpenFolder("music", platform::FolderUse::kWriteElsewhere)));
     },
     {"OpenFolder music 1"},
     std::to_string(static_cast<int>(platform::FolderResult::kBusy))},
    {"OpenFolder",
     [](platform::FileSystem& f) {
       platform::FolderTree tree;
       // Builds the smallest tree with a folder inside another, so that the logged path shows both
       // the tree and the node were passed on.
       const auto below = tree.AddBelow(tree.AddTop("music"), "a");
       return std::to_string(static_cast<int>(f.OpenFolder(tree, below, platform::FolderUse::kLook)));
     },
     {"OpenFolder music/a/ 2"},
     std::to_string(static_cast<int>(platform::FolderResult::kChanged))},
    {"LetGoOfFolders",
     [](platform::FileSystem& f) {
       f.LetGoOfFolders();
       return std::string("done");
     },
     {"LetGoOfFolders"},
     "done"},
    // The file handed out is the inner one's: a call on it reaches the recording file.
    {"OpenRead",
     [](platform::FileSystem& f) { return std::to_string(f.OpenRead("A.XM")->Size()); },
     {"OpenRead A.XM", "A.XM Size 0"},
     "46"},
    {"CreateTemp",
     [](platform::FileSystem& f) { return std::to_string(f.CreateTemp("T", 0640)->Size()); },
     {"CreateTemp T 416", "T Size 0"},
     "46"},
    {"CreateUnnamed",
     [](platform::FileSystem& f) { return std::to_string(f.CreateUnnamed(0600)->Size()); },
     {"CreateUnnamed 384", "unnamed Size 0"},
     "46"},
    {"Erase", [](platform::FileSystem& f) { return std::to_string(f.Erase("E")); }, {"Erase E"}, "1"},
    {"EraseOwn",
     [](platform::FileSystem& f) { return std::to_string(f.EraseOwn("E", kIdentity)); },
     {"EraseOwn E 5"},
     "1"},
    {"Rename",
     [](platform::FileSystem& f) { return std::to_string(f.Rename("R", "S")); },
     {"Rename R S"},
     "1"},
    {"RenameOver",
     [](platform::FileSystem& f) { return std::to_string(f.RenameOver("R", "S")); },
     {"RenameOver R S"},
     "1"},
    // The second file system handed out is the inner one's: its calls reach the same log.
    {"Another",
     [](platform::FileSystem& f) { return std::to_string(f.Another()->Exists("Y")); },
     {"Another", "Exists Y"},
     "1"},
    {"Replace",
     [](platform::FileSystem& f) {
       return std::to_string(static_cast<int>(f.Replace("T", kIdentity, "A.XM", kOther)));
     },
     {"Replace T 5 A.XM 6"},
     std::to_string(static_cast<int>(platform::ReplaceResult::kChanged))},
    {"Holds",
     [](platform::FileSystem& f) { return std::to_string(f.Holds("H", kIdentity)); },
     {"Holds H 5"},
     "1"},
    {"Exists", [](platform::FileSystem& f) { return std::to_string(f.Exists("X")); }, {"Exists X"}, "1"},
    {"OwnerOf",
     [](platform::FileSystem& f) { return std::to_string(f.OwnerOf("O").value_or(0)); },
     {"OwnerOf O"},
     "4321"},
    {"StickyFolder",
     [](platform::FileSystem& f) { return std::to_string(f.StickyFolder()); },
     {"StickyFolder"},
     "1"},
    {"FolderIdentity",
     [](platform::FileSystem& f) { return std::to_string(f.FolderIdentity().value().inode); },
     {"FolderIdentity"},
     "5"},
    {"FolderPermissions",
     [](platform::FileSystem& f) { return std::to_string(f.FolderPermissions().value()); },
     {"FolderPermissions"},
     "489"},
    {"MakeFolder",
     [](platform::FileSystem& f) { return std::to_string(f.MakeFolder("sub", 0750)); },
     {"MakeFolder sub 488"},
     "1"},
    {"MaxNameLength",
     [](platform::FileSystem& f) { return std::to_string(f.MaxNameLength()); },
     {"MaxNameLength"},
     "77"},
    {"SyncAll", [](platform::FileSystem& f) { return std::to_string(f.SyncAll()); }, {"SyncAll"}, "1"},
    {"List",
     [](platform::FileSystem& f) {
       const std::optional<platform::Listing> listing = f.List("music", "*.XM");
       // The name is copied into a string of its own before the listing goes out of scope. A
       // missing listing, or one with other than one entry, gives "none" and fails the row.
       return listing && listing->size() == 1 ? std::string((*listing)[0].name) : "none";
     },
     {"List music *.XM"},
     "FOUND.XM"},
    {"LastError",
     [](platform::FileSystem& f) { return std::to_string(f.LastError()); },
     {"LastError"},
     "4322"},
};

TEST(ForwardingFileSystem, PassesEveryCallToTheInnerFileSystem) {
  EXPECT_EQ(NamesOf(kFileSystemRows), VirtualsOf("FileSystem"))
      << "a member of FileSystem without its row here";
  for (const FileSystemRow& row : kFileSystemRows) {
    SCOPED_TRACE(row.name);
    Log log;
    // The order of these three declarations matters: the forwarding object refers to `inner`, and
    // `inner` to `log`, and they are destroyed in reverse.
    RecordingFileSystem inner(log);
    ForwardingFileSystem files(inner);
    EXPECT_EQ(row.call(files), row.answer);
    EXPECT_EQ(log, row.logged);
  }
}

// A double that wraps its files: each file made goes through Wrap with its path, a file the
// inner file system couldn't make does not.
class Wrapping final : public ForwardingFileSystem {
 public:
  explicit Wrapping(platform::FileSystem& inner) : ForwardingFileSystem(inner) {}
  std::vector<std::string> wrapped;

 protected:
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file,
                                       const std::string& path) override {
    // Kept in the order in which the files are made, so the test can compare the whole list and
    // would notice a file wrapped twice.
    wrapped.push_back(path);
    return std::make_unique<ForwardingFile>(std::move(file));
  }
};

// It has no constructor of its own, so the default one of the base runs and puts a RealFileSystem
// underneath. The override answers before that one is asked, so no file is needed on disk.
class Refusing final : public ForwardingFileSystem {
 public:
  std::unique_ptr<platform::File> OpenRead(const std::string&) override { return nullptr; }
};

TEST(ForwardingFileSystem, HandsEveryFileItMakesThroughWrap) {
  Log log;
  RecordingFileSystem inner(log);
  Wrapping files(inner);
  std::unique_ptr<platform::File> a = files.OpenRead("A.XM");
  std::unique_ptr<platform::File> t = files.CreateTemp("T", 0644);
  std::unique_ptr<platform::File> u = files.CreateUnnamed(0644);
  // The unnamed file is reported under kUnnamed, the path that ForwardingFileSystem passes to
  // Wrap, and not under the name "unnamed" that the recording file carries.
  EXPECT_EQ(files.wrapped, (std::vector<std::string>{"A.XM", "T", ForwardingFileSystem::kUnnamed}));
  // Two wrapped files still copy between the inner ones.
  ASSERT_TRUE(t->CopyFrom(*a, 3).has_value());
  // Only the last line is compared, because the log already holds the three calls that made the
  // files. The inner names in it show that both wrappers were taken off.
  EXPECT_EQ(log.back(), "T CopyFrom A.XM 3");

  Refusing refusing;
  Wrapping over_refusing(refusing);
  // The null has to come back as null. Had it gone through Wrap, the caller would get a
  // ForwardingFile around nothing, and `wrapped` would hold a path.
  EXPECT_EQ(over_refusing.OpenRead("A.XM"), nullptr);
  EXPECT_EQ(over_refusing.wrapped, std::vector<std::string>{});
}

}  // namespace
}  // namespace slimtune::testing
