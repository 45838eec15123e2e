#include "driver/base/passed_by.h"

#include <cerrno>

#include "driver/base/run_error.h"
#include "xm/format_error.h"

namespace slimtune::driver {

bool FailureOfTheModule(const FatalError& failure) {
  if (failure.kind() != FatalError::Kind::kError) return false;
  switch (failure.code()) {
    case static_cast<int>(RunError::kOpenXmFile): {
      // The process or the system out of descriptors or memory would fail every module after
      // it alike: that is the world's failure, not this module's.
      const int error = failure.system_error();
      return error != EMFILE && error != ENFILE && error != ENOMEM;
    }
    default:
      return xm::IsTheModulesCode(failure.code());
  }
}

bool FailureOfTheFolder(const FatalError& failure) {
  return failure.kind() == FatalError::Kind::kError &&
         (failure.code() == static_cast<int>(RunError::kReadFolder) ||
          failure.code() == static_cast<int>(RunError::kFolderChanged));
}

bool FolderCantBeWritten(const FatalError& failure) {
  if (failure.kind() != FatalError::Kind::kError ||
      failure.code() != static_cast<int>(RunError::kCreateTempFile)) {
    return false;
  }
  const int error = failure.system_error();
  return error == EACCES || error == EPERM || error == EROFS;
}

}  // namespace slimtune::driver
