// A full disk, made with the file size limit: writes stop where the limit is (with EFBIG), for
// as long as this object lives. SIGXFSZ is ignored meanwhile, so the write fails instead of
// ending the process.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace slimtune::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_;
  sighandler_t old_handler_;
};

}  // namespace slimtune::testing
