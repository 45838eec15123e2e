// The file a changed module is written to, from its first difference until it takes the
// module's place. It owns the file: leaving its scope closes it and, unless it took the
// module's place, erases it. A file without a name goes by itself as it is closed; one with a
// name is erased by that name only while the name still holds this very file (EraseOwn).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/files.h"

namespace slimtune::driver {

class NewFile {
 public:
  NewFile() = default;
  // Created under `name` in the working folder; empty when it could not be.
  static NewFile Named(platform::FileSystem& files, const std::string& name, unsigned permissions);
  // Created without a name; empty where the file system can't make such files, or failed to.
  static NewFile Unnamed(platform::FileSystem& files, unsigned permissions);
  // A file of the caller's that is in no folder (a dry run's, which only counts what it is
  // given): there is nothing of it to erase.
  static NewFile Elsewhere(std::unique_ptr<platform::File> file) { return NewFile(nullptr, std::move(file)); }

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  ~NewFile() { Erase(); }

  explicit operator bool() const { return file_ != nullptr; }
  platform::File& operator*() const { return *file_; }
  platform::File* operator->() const { return file_.get(); }

  bool named() const { return identity_.has_value(); }
  // Its name; kTempName once a file without a name has been given it.
  const std::string& name() const { return name_; }
  // The file as it was when it got its name.
  const platform::FileIdentity& identity() const { return *identity_; }

  // Gives a file without a name the name `name`, in place of whatever held it (a killed run's
  // temporary file). As File::Link.
  platform::LinkResult Link(const std::string& name);
  // Flushes and closes it once; false when anything buffered could not be written.
  bool Close();
  // It holds the module's name now: it is the module, and is kept. Closes it.
  void Placed();
  // Closes it and, while it is this run's own, erases it now.
  void Erase();

 private:
  NewFile(platform::FileSystem* files, std::unique_ptr<platform::File> file)
      : files_(files), file_(std::move(file)) {}

  platform::FileSystem* files_ = nullptr;
  std::unique_ptr<platform::File> file_;
  bool closed_ = false;
  std::string name_;
  // While it has a name of this run's making, and is this run's to erase.
  std::optional<platform::FileIdentity> identity_;
};

}  // namespace slimtune::driver
