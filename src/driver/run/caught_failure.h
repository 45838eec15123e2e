// The one catch ladder: whatever was thrown, the FatalError that the error screen shows for it.
#pragma once

#include "platform/fatal_error.h"

namespace slimtune::driver {

// Called inside a catch block: the failure being handled, as a FatalError. Memory that ran out
// is the out-of-memory failure of the request refused; anything else, which nothing should
// throw, still ends as a failure (255): the temporary file goes, the screen is restored, and
// the status is not 0.
FatalError CaughtFailure();

}  // namespace slimtune::driver
