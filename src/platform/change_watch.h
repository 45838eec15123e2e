// How the run tells that another program wrote into a module in place while the run had it
// open. The change time can't always tell: ext2 with 128-byte inodes keeps whole seconds, and
// ramfs and ext2 take the time at the clock's tick, so a save of the same size within one tick
// leaves size and change time as they were.
//
// Where the kernel grants it, a read lease watches the file: the kernel breaks it as soon as
// anyone opens the file for writing or cuts it short, and a broken lease stays broken. Where it
// does not (a file system without leases, such as ramfs or NFS; a file that is already open for
// writing; another user's file, without CAP_LEASE), the file's bytes are read through when it
// is opened and again before it is replaced, and compared.
#pragma once

#include <cstdint>

namespace slimtune::platform {

// Takes a read lease on `fd`, a file open for reading only; false when it can't be had. The
// lease goes when `fd` is closed; ForgetReadLease must come first.
bool TakeReadLease(int fd);
// Whether the lease on `fd` still holds: nobody has opened the file for writing or cut it
// short since it was taken.
bool ReadLeaseHeld(int fd);
// Before `fd`, which holds a lease, is closed.
void ForgetReadLease(int fd);

// A digest of the first `size` bytes of the file `fd`, and of whether there were that many.
std::uint64_t ContentDigest(int fd, std::uint64_t size);

}  // namespace slimtune::platform
