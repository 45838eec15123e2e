// What the program knows when memory runs out: the size of the request that failed, and a
// little memory held back to report it with.
#pragma once

#include <cstddef>

namespace slimtune::platform {

// Memory held back from the start of the program for the moment it runs out: the exception
// that reports the failure and the error screen need a little. False when not even that
// much could be had.
inline constexpr std::size_t kEmergencyReserve = std::size_t{64} << 10;
bool HoldEmergencyReserve();

// Notes the size of a request that could not be satisfied (the program's own operator new,
// the Heap's constructor and the file buffers do), so that a std::bad_alloc can say how much
// was asked for, and gives the emergency reserve back. LastRefusedAllocation is 0 when nothing
// was noted.
void NoteRefusedAllocation(std::size_t size);
std::size_t LastRefusedAllocation();

}  // namespace slimtune::platform
