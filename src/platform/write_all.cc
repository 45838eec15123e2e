/*
 * Repeats write until all bytes are out, since one call may take only part of them.
 */
#include "platform/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace slimtune::platform {

bool WriteAll(int fd, std::string_view bytes) {
  // Empty text succeeds without a write.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace slimtune::platform
