/*
 * Puts faults and a log in front of the real file system's calls. A call first goes through
 * Inject, which counts it and, where the fault hits, records it as failed and keeps the real call
 * from being made; otherwise the forwarding base does the work and the outcome is recorded
 * afterwards. Faults, counters and the log are those of `root_`, shared with a second file system,
 * while the reason of the last failure belongs to each object. Calls that act set or clear that
 * reason when they fail; questions such as Exists leave it alone.
 */
#include "testing/faulty_file_system.h"

#include <algorithm>

#include "platform/folder_tree.h"

namespace slimtune::testing {
namespace {

// Cuts plain text, not path components: "/tmp/x" taken off "/tmp/x/a" leaves "/a", so the prefix
// should bring its own slash.
std::string Strip(const std::string& path, const std::string& prefix) {
  return !prefix.empty() && path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

// As HookedFileSystem names the calls.
const char* OpenFolderCall(platform::FolderUse use) {
  // The names differ by use, but all uses and both overloads of OpenFolder share one fault and one
  // counter, so an nth counts over them together.
  return use == platform::FolderUse::kWork             ? "OpenFolder"
         : use == platform::FolderUse::kWriteElsewhere ? "OpenFolderWithoutLock"
                                                       : "OpenFolderToLook";
}

bool Opened(platform::FolderResult result) {
  return result == platform::FolderResult::kLocked || result == platform::FolderResult::kUnlocked;
}

}  // namespace

bool Fault::Hits(int call, const std::string& path) const {
  // Every string ends with the empty string, so an unset suffix has to be ruled out or it would
  // hit every call. With nth 2 and suffix ".bak", call 1 on "a.bak" fails, call 2 fails on any
  // path, and call 3 on "a.xm" passes.
  return all || (nth && *nth == call) || (!path_suffix.empty() && path.ends_with(path_suffix));
}

SetFaults Fail(Fault Faults::*operation, int error) {
  // The member pointer picks the fault in whichever Faults the setter is later applied to; nothing
  // is set until then.
  return [operation, error](Faults& faults) {
    (faults.*operation).all = true;
    (faults.*operation).error = error;
  };
}

SetFaults FailFor(Fault Faults::*operation, std::string path_suffix, int error) {
  // One operation holds one suffix and one errno, so a second FailFor on it replaces the first. It
  // doesn't clear `all`, so after Fail on the same operation every call still fails.
  return [operation, path_suffix = std::move(path_suffix), error](Faults& faults) {
    (faults.*operation).path_suffix = path_suffix;
    (faults.*operation).error = error;
  };
}

SetFaults NoHardLinks() {
  // The errno is left as it was: callers learn of the missing support from the result, not from
  // LastError.
  return [](Faults& faults) {
    faults.link.all = true;
    faults.link_result = platform::LinkResult::kUnsupported;
  };
}

SetFaults Both(SetFaults first, SetFaults second) {
  // The second runs last and wins where both set the same field: two Fail on one operation with
  // EACCES and then EIO give EIO.
  return [first = std::move(first), second = std::move(second)](Faults& faults) {
    first(faults);
    second(faults);
  };
}

bool FaultyFileSystem::Inject(const Fault& fault, int& counter, const std::string& operation,
                              const std::string& path, const std::string& to) {
  // Counting comes before the check, so the first call is number 1, and calls failed by a fault
  // count too. A call that passes is not recorded here but by the caller once its outcome is
  // known, which keeps it to one entry.
  ++counter;
  if (!fault.Hits(counter, path)) return false;
  Record(operation, path, true, to);
  return true;
}

void FaultyFileSystem::Record(const std::string& operation, const std::string& path, bool failed,
                              const std::string& to) {
  // Going to the root's list keeps the calls of both file systems in one sequence, in the order
  // they were recorded.
  root_.calls_.push_back(Call{operation, path, to, failed});
}

platform::FolderResult FaultyFileSystem::FolderFailure(int error, platform::FolderUse use, bool by_tree,
                                                       bool changed) {
  // `changed` matters for these errors alone. ELOOP belongs here just for a walk by the tree; by
  // path it falls through to kUnreadable.
  if (error == ENOENT || error == ENOTDIR || (by_tree && error == ELOOP)) {
    return changed ? platform::FolderResult::kChanged : platform::FolderResult::kMissing;
  }
  if (error == EWOULDBLOCK && use == platform::FolderUse::kWork) return platform::FolderResult::kBusy;
  return platform::FolderResult::kUnreadable;
}

void FaultyFileSystem::RecordReal(const std::string& operation, const std::string& path, bool failed,
                                  const std::string& to) {
  Record(operation, path, failed, to);
  // A success leaves an earlier injected reason standing, since LastError speaks of the most
  // recent failure and not of the most recent call.
  if (failed) injected_error_.reset();
}

int FaultyFileSystem::LastError() const {
  return injected_error_ ? *injected_error_ : ForwardingFileSystem::LastError();
}

platform::FolderResult FaultyFileSystem::OpenFolder(const std::string& directory, platform::FolderUse use) {
  const Fault& fault = root_.faults.open_folder;
  if (Inject(fault, root_.open_folder_calls_, OpenFolderCall(use), directory)) {
    return Injected(FolderFailure(fault.error, use, false, false), fault.error);
  }
  const platform::FolderResult result = ForwardingFileSystem::OpenFolder(directory, use);
  RecordReal(OpenFolderCall(use), directory, !Opened(result));
  return result;
}

platform::FolderResult FaultyFileSystem::OpenFolder(const platform::FolderTree& tree, std::uint32_t node,
                                                    platform::FolderUse use) {
  const Fault& fault = root_.faults.open_folder;
  const std::string path = tree.Path(node);
  if (Inject(fault, root_.open_folder_calls_, OpenFolderCall(use), path)) {
    // Only a top folder without a recorded identity can come out as missing; for any other, the
    // walk already knew of it, so its absence is a change.
    const bool changed = !tree.top(node) || tree.seen(node).has_value();
    return Injected(FolderFailure(fault.error, use, true, changed), fault.error);
  }
  const platform::FolderResult result = ForwardingFileSystem::OpenFolder(tree, node, use);
  RecordReal(OpenFolderCall(use), path, !Opened(result));
  return result;
}

std::unique_ptr<platform::File> FaultyFileSystem::OpenRead(const std::string& path) {
  if (Inject(root_.faults.open_read, root_.open_read_calls_, "OpenRead", path)) {
    // Result is deduced as nullptr_t here and converts to an empty pointer on return; the nullopt
    // in List works the same way.
    return Injected(nullptr, root_.faults.open_read.error);
  }
  std::unique_ptr<platform::File> file = ForwardingFileSystem::OpenRead(path);
  RecordReal("OpenRead", path, file == nullptr);
  return file;
}

std::unique_ptr<platform::File> FaultyFileSystem::CreateTemp(const std::string& path, unsigned permissions) {
  if (Inject(root_.faults.create_temp, root_.create_temp_calls_, "CreateTemp", path)) {
    return Injected(nullptr, root_.faults.create_temp.error);
  }
  std::unique_ptr<platform::File> file = ForwardingFileSystem::CreateTemp(path, permissions);
  RecordReal("CreateTemp", path, file == nullptr);
  return file;
}

std::unique_ptr<platform::File> FaultyFileSystem::CreateUnnamed(unsigned permissions) {
  // Returns before Inject, so these calls are neither counted nor recorded, and an nth for
  // create_unnamed counts from the first call made while unnamed files are on.
  if (!root_.faults.unnamed_files) return Injected(nullptr, EOPNOTSUPP);
  if (Inject(root_.faults.create_unnamed, root_.create_unnamed_calls_, "CreateUnnamed", kUnnamed)) {
    return Injected(nullptr, root_.faults.create_unnamed.error);
  }
  std::unique_ptr<platform::File> file = ForwardingFileSystem::CreateUnnamed(permissions);
  RecordReal("CreateUnnamed", kUnnamed, file == nullptr);
  return file;
}

bool FaultyFileSystem::Erase(const std::string& path) {
  if (Inject(root_.faults.erase, root_.erase_calls_, "Erase", path))
    return Injected(false, root_.faults.erase.error);
  const bool ok = ForwardingFileSystem::Erase(path);
  RecordReal("Erase", path, !ok);
  return ok;
}

bool FaultyFileSystem::EraseOwn(const std::string& path, const platform::FileIdentity& file) {
  // Shares the fault, the counter and the logged name with Erase: an nth counts over both, and
  // Count("Erase") finds both.
  if (Inject(root_.faults.erase, root_.erase_calls_, "Erase", path))
    return Injected(false, root_.faults.erase.error);
  const bool ok = ForwardingFileSystem::EraseOwn(path, file);
  RecordReal("Erase", path, !ok);
  return ok;
}

bool FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  // A path suffix is matched against the old name; the new one goes to the log but can't trigger
  // the fault. RenameOver and Replace do likewise.
  if (Inject(root_.faults.rename, root_.rename_calls_, "Rename", from, to))
    return Injected(false, root_.faults.rename.error);
  const bool ok = ForwardingFileSystem::Rename(from, to);
  RecordReal("Rename", from, !ok, to);
  return ok;
}

bool FaultyFileSystem::RenameOver(const std::string& from, const std::string& to) {
  if (Inject(root_.faults.rename_over, root_.rename_over_calls_, "RenameOver", from, to)) {
    return Injected(false, root_.faults.rename_over.error);
  }
  const bool ok = ForwardingFileSystem::RenameOver(from, to);
  RecordReal("RenameOver", from, !ok, to);
  return ok;
}

bool FaultyFileSystem::SyncAll() {
  // An unsupported SyncAll leaves no trace: no count, no entry, and LastError stays as it was.
  if (!root_.faults.flush_all) return false;
  // The path is empty, so a suffix can't hit this call; `all` and `nth` can. The same goes for the
  // other calls that pass "".
  if (Inject(root_.faults.sync_all, root_.sync_all_calls_, "SyncAll", ""))
    return Injected(false, root_.faults.sync_all.error);
  const bool ok = ForwardingFileSystem::SyncAll();
  RecordReal("SyncAll", "", !ok);
  return ok;
}

platform::ReplaceResult FaultyFileSystem::Replace(const std::string& from,
                                                  const platform::FileIdentity& from_is,
                                                  const std::string& to,
                                                  const platform::FileIdentity& to_was) {
  if (Inject(root_.faults.replace, root_.replace_calls_, "Replace", from, to)) {
    return Injected(platform::ReplaceResult::kFailed, root_.faults.replace.error);
  }
  const platform::ReplaceResult result = ForwardingFileSystem::Replace(from, from_is, to, to_was);
  RecordReal("Replace", from, result != platform::ReplaceResult::kDone, to);
  return result;
}

// The questions: a failed look answers, and leaves the reason of the last failure as it was.
bool FaultyFileSystem::Holds(const std::string& path, const platform::FileIdentity& file) {
  if (Inject(root_.faults.holds, root_.holds_calls_, "Holds", path)) return false;
  const bool holds = ForwardingFileSystem::Holds(path, file);
  // Recorded as not failed whatever the answer, since "no" is an answer; just an injected fault
  // marks a question as failed.
  Record("Holds", path, false);
  return holds;
}

bool FaultyFileSystem::Exists(const std::string& path) {
  if (Inject(root_.faults.exists, root_.exists_calls_, "Exists", path)) return false;
  const bool exists = ForwardingFileSystem::Exists(path);
  Record("Exists", path, false);
  return exists;
}

std::optional<unsigned> FaultyFileSystem::OwnerOf(const std::string& path) {
  if (Inject(root_.faults.owner_of, root_.owner_of_calls_, "OwnerOf", path)) return std::nullopt;
  const std::optional<unsigned> owner = ForwardingFileSystem::OwnerOf(path);
  Record("OwnerOf", path, false);
  return owner;
}

bool FaultyFileSystem::StickyFolder() {
  if (Inject(root_.faults.sticky_folder, root_.sticky_folder_calls_, "StickyFolder", "")) return false;
  const bool sticky = ForwardingFileSystem::StickyFolder();
  Record("StickyFolder", "", false);
  return sticky;
}

std::optional<platform::FileIdentity> FaultyFileSystem::FolderIdentity() {
  if (Inject(root_.faults.folder_identity, root_.folder_identity_calls_, "FolderIdentity", "")) {
    return std::nullopt;
  }
  const std::optional<platform::FileIdentity> identity = ForwardingFileSystem::FolderIdentity();
  Record("FolderIdentity", "", false);
  return identity;
}

std::unique_ptr<platform::FileSystem> FaultyFileSystem::Another() {
  if (Inject(root_.faults.another, root_.another_calls_, "Another", "")) return nullptr;
  std::unique_ptr<platform::FileSystem> inner = ForwardingFileSystem::Another();
  // Record and not RecordReal: a file system without a second one gives no reason, so the reason
  // kept here must not change.
  Record("Another", "", inner == nullptr);
  if (!inner) return nullptr;
  // Passes on `root_` and not this object, so one made from a second file system also refers
  // straight to the first. The constructor is private, which rules out make_unique.
  return std::unique_ptr<FaultyFileSystem>(new FaultyFileSystem(std::move(inner), root_));
}

std::optional<platform::Listing> FaultyFileSystem::List(const std::string& directory,
                                                        const std::string& pattern) {
  if (Inject(root_.faults.list, root_.list_calls_, "List", directory, pattern)) {
    return Injected(std::nullopt, root_.faults.list.error);
  }
  std::optional<platform::Listing> entries = ForwardingFileSystem::List(directory, pattern);
  // An empty listing is a success; nullopt alone counts as a failure.
  RecordReal("List", directory, !entries, pattern);
  return entries;
}

int FaultyFileSystem::Count(const std::string& operation) const {
  // Looks at this object's own list, which stays empty in a second file system, so ask the first.
  // Names must match whole: "Rename" doesn't count "RenameOver". For "Read", "Write" and
  // "CopyFrom" it finds the failed calls, as the others are not recorded.
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                        [&](const Call& call) { return call.operation == operation; }));
}

std::vector<std::string> FaultyFileSystem::Log(const std::string& strip) const {
  std::vector<std::string> lines;
  for (const Call& call : calls_) {
    // With strip "/tmp/x/", a failed Rename of "/tmp/x/a" to "/tmp/x/b" reads "Rename a -> b
    // failed". A call without a path keeps the space after its name, so a good SyncAll reads
    // "SyncAll ".
    std::string line = call.operation + " " + Strip(call.path, strip);
    if (!call.to.empty()) line += " -> " + Strip(call.to, strip);
    if (call.failed) line += " failed";
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace slimtune::testing
