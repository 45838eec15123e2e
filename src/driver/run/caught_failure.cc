/*
 * Rethrows the exception in flight so that its type picks the handler; with none in flight,
 * `throw;` ends the process.
 */
#include "driver/run/caught_failure.h"

#include <new>

#include "platform/out_of_memory.h"

namespace slimtune::driver {

FatalError CaughtFailure() {
  try {
    throw;
  } catch (const FatalError& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return FatalError::OutOfMemory(platform::LastRefusedAllocation());
  } catch (...) {
    return FatalError::WithCode(255);
  }
}

}  // namespace slimtune::driver
