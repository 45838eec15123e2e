// A call that fails on a file or a file system leaves its errno with that very object
// (File::LastError, FileSystem::LastError) until the object's next failure. Taken anywhere else,
// or after another call, it is another call's reason. These make the call and take its errno
// from the object it was made on, at once.
#pragma once

#include <concepts>
#include <optional>
#include <utility>

#include "platform/fatal_error.h"
#include "platform/files.h"
#include "xm/writer.h"

namespace slimtune::driver {

// nullopt when `call` on `object` succeeds, else its errno (0 where no system call failed).
template <class Object, class Base, class... Params, class... Args>
requires std::derived_from<Object, Base> std::optional<int> FailureOf(Object& object,
                                                                      bool (Base::*call)(Params...),
                                                                      Args&&... args) {
  if ((object.*call)(std::forward<Args>(args)...)) return std::nullopt;
  return object.LastError();
}

// Flush, Sync or Close of a file the run wrote: a failure stops the run with the code of the
// record whose bytes did not reach the file (the module's sample data, when it tells none), and
// the reason of that file's failed call.
inline std::optional<FatalError> WriteThroughFailure(platform::File& file, bool (platform::File::*call)()) {
  if ((file.*call)()) return std::nullopt;
  return FatalError(xm::WriteFailure(file, xm::FormatError::kWriteSampleData))
      .set_system_error(file.LastError());
}
inline void WriteThrough(platform::File& file, bool (platform::File::*call)()) {
  if (std::optional<FatalError> failure = WriteThroughFailure(file, call)) throw *failure;
}

}  // namespace slimtune::driver
