#include "platform/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <string>
#include <thread>

namespace slimtune::platform {
namespace {

void Ignore(int) {}

// A writer held at a full pipe is interrupted by signals (without SA_RESTART, so that the
// write itself returns EINTR) until the pipe is read: every byte still arrives.
TEST(WriteAll, GoesOnAfterASignal) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  struct sigaction action = {}, before = {};
  action.sa_handler = Ignore;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &action, &before), 0);
  // Full, so that the next write blocks.
  const int flags = fcntl(ends[1], F_GETFL);
  fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
  std::string filler(4096, 'f');
  std::size_t full = 0;
  for (ssize_t n; (n = write(ends[1], filler.data(), filler.size())) > 0;)
    full += static_cast<std::size_t>(n);
  fcntl(ends[1], F_SETFL, flags);

  const std::string text(100000, 't');
  std::atomic<bool> written{false}, done{false};
  pthread_t writer_thread{};
  std::atomic<bool> started{false};
  std::thread writer([&] {
    writer_thread = pthread_self();
    started = true;
    written = WriteAll(ends[1], text);
    done = true;
  });
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 20 && !done; ++i) {
    pthread_kill(writer_thread, SIGUSR2);
    usleep(2000);
  }
  // Read until every byte came, or nothing more comes (a writer that gave up).
  std::string received;
  char piece[65536];
  while (received.size() < full + text.size()) {
    pollfd readable{ends[0], POLLIN, 0};
    if (poll(&readable, 1, 10000) <= 0) break;
    const ssize_t n = read(ends[0], piece, sizeof piece);
    if (n <= 0) break;
    received.append(piece, static_cast<std::size_t>(n));
  }
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(received.size(), full + text.size());
  EXPECT_TRUE(received.substr(std::min(full, received.size())) == text);
  sigaction(SIGUSR2, &before, nullptr);
  close(ends[0]);
  close(ends[1]);
}

TEST(WriteAll, FalseWhenNothingTakesIt) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[1]);
  errno = 0;
  EXPECT_FALSE(WriteAll(ends[0], "x"));  // the reading end takes no bytes
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(WriteAll(ends[0], ""));
  close(ends[0]);
}

}  // namespace
}  // namespace slimtune::platform
