#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace slimtune::platform {

bool OpenStandardStreams() {
  bool all_open = true;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is this one: the ones below it are open by now. Not close-on-exec,
    // as a standard stream is.
    const int opened = open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (opened < 0) {
      all_open = false;
    } else if (opened != fd) {
      // Only where the one below could not be opened either.
      close(opened);
      all_open = false;
    }
  }
  return all_open;
}

int AboveStandardStreams(int fd) {
  if (fd < 0 || fd >= kFirstFileDescriptor) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstFileDescriptor);
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

}  // namespace slimtune::platform
