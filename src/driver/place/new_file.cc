/*
 * Holds a file being written and decides whether its name is removed at the end. The switch is
 * identity_: set once the file has a name of its own, it makes Erase remove that name, and Placed
 * clears it so that the file stays.
 */
#include "driver/place/new_file.h"

#include <utility>

#include "driver/place/replace.h"

namespace slimtune::driver {

NewFile NewFile::Named(platform::FileSystem& files, const std::string& name, unsigned permissions) {
  std::unique_ptr<platform::File> file = files.CreateTemp(name, permissions);
  if (!file) return {};
  NewFile made(&files, std::move(file));
  made.name_ = name;
  made.identity_ = made.file_->Identity();
  return made;
}

NewFile NewFile::Unnamed(platform::FileSystem& files, unsigned permissions) {
  std::unique_ptr<platform::File> file = files.CreateUnnamed(permissions);
  if (!file) return {};
  return NewFile(&files, std::move(file));
}

// A moved-from optional stays engaged, so the exchange is what makes the source stop counting as
// named.
NewFile::NewFile(NewFile&& other) noexcept
    : files_(other.files_),
      file_(std::move(other.file_)),
      closed_(other.closed_),
      name_(std::move(other.name_)),
      identity_(std::exchange(other.identity_, std::nullopt)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    // The file held until now goes first, or its name would be left in the folder; on
    // self-assignment this would destroy the very file being moved.
    Erase();
    files_ = other.files_;
    file_ = std::move(other.file_);
    closed_ = other.closed_;
    name_ = std::move(other.name_);
    identity_ = std::exchange(other.identity_, std::nullopt);
  }
  return *this;
}

platform::LinkResult NewFile::Link(const std::string& name) {
  const platform::LinkResult linked = LinkInPlaceOf(*files_, *file_, name);
  // On any other result the file stays nameless, and Erase has no name to remove.
  if (linked == platform::LinkResult::kDone) {
    name_ = name;
    identity_ = file_->Identity();
  }
  return linked;
}

bool NewFile::Close() {
  if (closed_ || !file_) return true;
  // Set before the attempt, so a failed close is reported once and later calls return true.
  closed_ = true;
  return file_->Close();
}

void NewFile::Placed() {
  // With no identity, the destructor's Erase just releases the file object.
  identity_.reset();
  Close();
}

void NewFile::Erase() {
  if (!file_) return;
  Close();
  // Only the file this run made: another program may have put its own under the name. The
  // closed file still holds its identity, so no new file can have taken it.
  if (identity_) files_->EraseOwn(name_, *identity_);
  identity_.reset();
  file_.reset();
}

}  // namespace slimtune::driver
