#include "platform/change_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <string_view>

namespace slimtune::platform {
namespace {

// The descriptors that hold a lease, for the handler, which may run at any moment: a fixed table
// of lock-free slots, each the descriptor plus one (0: free). Enough for every module of a group
// waiting for its flush, and the one under way; beyond that a module's bytes are compared.
constexpr std::size_t kMaxLeases = 256;
std::atomic<int> leased[kMaxLeases];
static_assert(std::atomic<int>::is_always_lock_free);

// A lease being broken is let go at once: the other program's open need not wait for the run
// (the kernel would make it wait up to lease-break-time, 45 s by default), and the run tells
// by the lease that is gone. SIGIO would otherwise end the process.
extern "C" void OnLeaseBreak(int) {
  const int saved = errno;
  for (std::atomic<int>& slot : leased) {
    const int fd = slot.load(std::memory_order_relaxed) - 1;
    if (fd >= 0 && fcntl(fd, F_GETLEASE) != F_RDLCK) fcntl(fd, F_SETLEASE, F_UNLCK);
  }
  errno = saved;
}

bool HandlerInstalled() {
  static const bool installed = [] {
    struct sigaction action = {};
    action.sa_handler = OnLeaseBreak;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGIO, &action, nullptr) == 0;
  }();
  return installed;
}

}  // namespace

bool TakeReadLease(int fd) {
  if (fd < 0 || !HandlerInstalled()) return false;
  // In the table first: a lease may be broken as soon as it is granted.
  for (std::atomic<int>& slot : leased) {
    int free = 0;
    if (!slot.compare_exchange_strong(free, fd + 1, std::memory_order_relaxed)) continue;
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return true;
    slot.store(0, std::memory_order_relaxed);
    return false;
  }
  return false;
}

bool ReadLeaseHeld(int fd) { return fcntl(fd, F_GETLEASE) == F_RDLCK; }

void ForgetReadLease(int fd) {
  for (std::atomic<int>& slot : leased) {
    int mine = fd + 1;
    if (slot.compare_exchange_strong(mine, 0, std::memory_order_relaxed)) return;
  }
}

std::uint64_t ContentDigest(int fd, std::uint64_t size) {
  // The program reads with one thread. Fixed pieces, so that two reads of the same bytes give
  // the same digest however the kernel splits them.
  static char piece[std::size_t{64} << 10];
  std::uint64_t digest = 0xCBF29CE484222325u;
  std::uint64_t done = 0;
  while (done < size) {
    std::size_t filled = 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, size - done));
    while (filled < wanted) {
      const ssize_t n = pread(fd, piece + filled, wanted - filled, static_cast<off_t>(done + filled));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
    digest = (digest ^ std::hash<std::string_view>{}(std::string_view(piece, filled))) * 0x100000001B3u;
    done += filled;
    if (filled < wanted) break;
  }
  return digest ^ done;
}

}  // namespace slimtune::platform
