// The file system work of slimtune's replacement and nothing else, as a yardstick: for every
// file of the current folder (in name order), read it whole, write the bytes to a temporary
// file, give the file a second name as its backup (a hard link) and put the temporary file in
// its place as slimtune does (the two swap names, the old file's second name goes). No module
// is parsed and nothing is drawn.
//
//   replace_only <pattern>            e.g. replace_only '*.xm'
//   replace_only --checked <pattern>  the same with the checks and keeps slimtune adds
//   replace_only --unnamed <pattern>  without backups, as slimtune -NB does it
//
// With --checked it also makes the calls that slimtune's promises cost beyond that: the module
// stays open, under a read lease asked after before the backup is linked and after the
// exchange, and its name is checked to hold it before the backup is linked from the open file
// and after, both names before and after the exchange; the temporary file's identity is read
// and kept by its descriptor, open until it has taken the place; the new file is looked at
// for an ACL taken from the folder; the module's extended attributes are listed and its times
// given to the new file; and one log line is written.
// Against cp of the same files this is the least that a replacement keeping a backup, and a
// whole module under the module's name at every moment, costs on this file system.
//
// With --unnamed there is no backup, and no module's name may be given a file that is not on
// the disk: each new file is written without a name, 250 of them are flushed by one flush of
// the file system, and then each is linked to the temporary name and swaps names with its
// module, whose old file is erased. No checks: against cp and `sync -f` this is the least that
// slimtune -NB costs.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A page-aligned buffer that grows to the largest file: the kernel copies between the page
// cache and a buffer at full speed only when their offsets within a cache line agree.
struct Buffer {
  unsigned char* data = nullptr;
  std::size_t capacity = 0;
  std::size_t size = 0;
  ~Buffer() { std::free(data); }
  bool Resize(std::size_t wanted) {
    if (wanted > capacity) {
      std::free(data);
      capacity = (wanted + 4095) / 4096 * 4096;
      data = static_cast<unsigned char*>(std::aligned_alloc(4096, capacity));
      if (data == nullptr) return false;
    }
    size = wanted;
    return true;
  }
};

// `info`: the file's, as fstat gave it.
bool ReadAll(int fd, const struct stat& info, Buffer& bytes) {
  if (!bytes.Resize(static_cast<std::size_t>(info.st_size))) return false;
  std::size_t done = 0;
  while (done < bytes.size) {
    const ssize_t n = pread(fd, bytes.data + done, bytes.size - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const Buffer& bytes) {
  std::size_t done = 0;
  while (done < bytes.size) {
    const ssize_t n = pwrite(fd, bytes.data + done, bytes.size - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool NameHolds(const std::string& name, const struct stat& file) {
  struct stat there;
  return fstatat(AT_FDCWD, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(there, file) &&
         there.st_size == file.st_size && there.st_ctim.tv_sec == file.st_ctim.tv_sec &&
         there.st_ctim.tv_nsec == file.st_ctim.tv_nsec;
}

// The checked replacement of one module: false where any step fails.
bool ReplaceChecked(const std::string& name, const std::string& temp, const std::string& backup,
                    Buffer& bytes) {
  const int in = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat read_as;
  if (in < 0 || fcntl(in, F_SETLEASE, F_RDLCK) != 0 || fstat(in, &read_as) != 0 ||
      !ReadAll(in, read_as, bytes)) {
    return false;
  }
  const int out = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  struct stat written;
  // The new file took no ACL from the folder (there is none here to take).
  if (out < 0 || fgetxattr(out, "system.posix_acl_access", nullptr, 0) >= 0 || fstat(out, &written) != 0 ||
      !WriteAll(out, bytes)) {
    return false;
  }
  if (flistxattr(in, nullptr, 0) < 0) return false;
  const struct timespec times[2] = {read_as.st_atim, read_as.st_mtim};
  if (futimens(out, times) != 0) return false;
  if (!NameHolds(name, read_as) || fcntl(in, F_GETLEASE) != F_RDLCK) return false;
  // From the open file (slimtune links through /proc only where the kernel refuses this).
  if (linkat(in, "", AT_FDCWD, backup.c_str(), AT_EMPTY_PATH) != 0) return false;
  if (fstat(in, &read_as) != 0) return false;
  struct stat there;
  if (fstatat(AT_FDCWD, temp.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(there, written) ||
      !NameHolds(name, read_as)) {
    return false;
  }
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_EXCHANGE) != 0) return false;
  if (fstatat(AT_FDCWD, temp.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(there, read_as) ||
      fstatat(AT_FDCWD, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(there, written) ||
      fcntl(in, F_GETLEASE) != F_RDLCK) {
    return false;
  }
  if (unlink(temp.c_str()) != 0) return false;
  close(out);
  close(in);
  const std::string line =
      name + ": " + std::to_string(bytes.size) + " -> " + std::to_string(bytes.size) + "\n";
  return write(STDERR_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// The new files that wait for their flush, and their modules' names.
struct Unnamed {
  std::vector<int> files;
  std::vector<std::string> names;
};

bool PlaceUnnamed(Unnamed& waiting, const std::string& temp) {
  if (!waiting.files.empty() && syncfs(waiting.files.front()) != 0) return false;
  for (std::size_t i = 0; i < waiting.files.size(); ++i) {
    if (linkat(waiting.files[i], "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH) != 0 ||
        renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, waiting.names[i].c_str(), RENAME_EXCHANGE) != 0 ||
        unlink(temp.c_str()) != 0 || close(waiting.files[i]) != 0) {
      return false;
    }
  }
  waiting.files.clear();
  waiting.names.clear();
  return true;
}

bool ReplaceUnnamed(const std::string& name, Unnamed& waiting, Buffer& bytes) {
  const int in = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (in < 0 || fstat(in, &info) != 0 || !ReadAll(in, info, bytes)) return false;
  close(in);
  const int out = open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (out < 0 || !WriteAll(out, bytes)) return false;
  waiting.files.push_back(out);
  waiting.names.push_back(name);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool checked = argc == 3 && std::string(argv[1]) == "--checked";
  const bool unnamed = argc == 3 && std::string(argv[1]) == "--unnamed";
  // Nobody writes to the modules here: a broken lease would only stop the run.
  signal(SIGIO, SIG_IGN);
  if (argc != 2 && !checked && !unnamed) {
    std::fprintf(stderr, "usage: replace_only [--checked | --unnamed] <pattern>\n");
    return 2;
  }
  const char* pattern = argv[argc - 1];
  std::vector<std::string> names;
  DIR* dir = opendir(".");
  if (dir == nullptr) return 1;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.' && fnmatch(pattern, entry->d_name, FNM_CASEFOLD) == 0)
      names.push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());

  const std::string temp = "~temp~.bak";
  Buffer bytes;
  Unnamed waiting;
  for (const std::string& name : names) {
    if (unnamed) {
      if (!ReplaceUnnamed(name, waiting, bytes) ||
          (waiting.files.size() == 250 && !PlaceUnnamed(waiting, temp))) {
        std::fprintf(stderr, "replace_only: can't replace %s\n", name.c_str());
        return 1;
      }
      continue;
    }
    if (checked) {
      if (!ReplaceChecked(name, temp, name.substr(0, name.rfind('.')) + ".BAK", bytes)) {
        std::fprintf(stderr, "replace_only: can't replace %s\n", name.c_str());
        return 1;
      }
      continue;
    }
    const int in = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (in < 0 || fstat(in, &info) != 0 || !ReadAll(in, info, bytes)) {
      std::fprintf(stderr, "replace_only: can't read %s\n", name.c_str());
      return 1;
    }
    close(in);
    const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0 || !WriteAll(out, bytes) || close(out) != 0) {
      std::fprintf(stderr, "replace_only: can't write %s\n", temp.c_str());
      return 1;
    }
    const std::string backup = name.substr(0, name.rfind('.')) + ".BAK";
    // The temporary file and the module swap names, then the old module's second name goes:
    // the way slimtune replaces a file (a rename over it makes ext4 write the new file out
    // at once).
    if (link(name.c_str(), backup.c_str()) != 0 ||
        renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_EXCHANGE) != 0 ||
        unlink(temp.c_str()) != 0) {
      std::fprintf(stderr, "replace_only: can't replace %s\n", name.c_str());
      return 1;
    }
  }
  if (!PlaceUnnamed(waiting, temp)) {
    std::fprintf(stderr, "replace_only: can't replace the last modules\n");
    return 1;
  }
  return 0;
}
