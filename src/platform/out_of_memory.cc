/*
 * Holds one malloc block until a refusal is noted, and remembers the latest refused size.
 */
#include "platform/out_of_memory.h"

#include <cstdlib>

namespace slimtune::platform {
namespace {
std::size_t refused_allocation = 0;
void* emergency_reserve = nullptr;
}  // namespace

bool HoldEmergencyReserve() {
  if (emergency_reserve == nullptr) emergency_reserve = std::malloc(kEmergencyReserve);
  return emergency_reserve != nullptr;
}

void NoteRefusedAllocation(std::size_t size) {
  refused_allocation = size;
  std::free(emergency_reserve);
  // Null again, so a second refusal frees nothing and a later hold allocates anew.
  emergency_reserve = nullptr;
}

std::size_t LastRefusedAllocation() { return refused_allocation; }

}  // namespace slimtune::platform
