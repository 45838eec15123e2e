// The terminal renderer's frames: the first draws everything, later ones only what changed,
// spaced out in time, and whole even to a reader that is slow or gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "console/render.h"
#include "console/screen.h"
#include "testing/console_render_test_support.h"

namespace slimtune::console {
namespace {

TEST_F(TerminalRendererTest, FirstFrameDrawsEverything) {
  Decorate(screen_);
  TerminalRenderer renderer(screen_, capture_.fd(), true);
  renderer.Start();
  const std::string start = Replay();
  EXPECT_NE(start.find("\x1b[2J"), std::string::npos);
  EXPECT_FALSE(terminal_.cursor_visible());
  EXPECT_EQ(terminal_.printed(), 0);
  renderer.Flush();
  Replay();
  EXPECT_EQ(terminal_.printed(), kColumns * kRows);
  ExpectTerminalShows(terminal_, screen_, true);
  EXPECT_FALSE(terminal_.cursor_visible());
}

TEST_F(TerminalRendererTest, LaterFramesSendOnlyChangedCells) {
  Decorate(screen_);
  TerminalRenderer renderer(screen_, capture_.fd(), true);
  renderer.Start();
  renderer.Flush();
  Replay();

  // Nothing changed: nothing sent.
  renderer.Flush();
  EXPECT_EQ(Replay(), "");

  const int printed = terminal_.printed();
  const int moves = terminal_.moves();
  screen_.GotoXY(40, 12);
  screen_.Write('Z');
  renderer.Flush();
  Replay();
  EXPECT_EQ(terminal_.printed(), printed + 1);
  EXPECT_EQ(terminal_.moves(), moves + 1);
  EXPECT_EQ(terminal_.At(40, 12).glyph, "Z");
  ExpectTerminalShows(terminal_, screen_, true);

  // A new colour on the same glyph is a change too.
  screen_.GotoXY(40, 12);
  screen_.TextColor(kLightRed);
  screen_.Write('Z');
  renderer.Flush();
  Replay();
  EXPECT_EQ(terminal_.printed(), printed + 2);
  ExpectTerminalShows(terminal_, screen_, true);

  // A scrolled window: all its cells change, the rest stays.
  screen_.Window(4, 3, 20, 8);
  screen_.GotoXY(1, 6);
  screen_.NewLine();
  renderer.Flush();
  Replay();
  ExpectTerminalShows(terminal_, screen_, true);
}

TEST_F(TerminalRendererTest, FramesAreSpacedOutUnlessFlushed) {
  TerminalRenderer renderer(screen_, capture_.fd(), true);
  renderer.Start();
  renderer.Flush();
  Replay();
  screen_.set_observer(&renderer);

  // A burst of 2000 rewrites of one row. A frame that sends the row's first cell moves the
  // terminal's cursor there once, so the moves to it bound the frames from below.
  const auto begin = std::chrono::steady_clock::now();
  for (int pass = 0; pass < 2000; ++pass) {
    screen_.GotoXY(1, 5);
    for (int column = 0; column < 40; ++column) screen_.Write(static_cast<char>('a' + (pass + column) % 26));
  }
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  const std::string sent = Replay();
  int frames_with_first_cell = 0;
  for (std::size_t at = sent.find("\x1b[5;1H"); at != std::string::npos;
       at = sent.find("\x1b[5;1H", at + 1)) {
    ++frames_with_first_cell;
  }
  const auto intervals = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 33;
  EXPECT_LE(frames_with_first_cell, intervals + 2);

  // Once the interval has passed, the next change is sent.
  screen_.GotoXY(1, 6);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  screen_.Write('!');
  Replay();
  EXPECT_EQ(terminal_.At(1, 6).glyph, "!");

  renderer.Flush();
  Replay();
  ExpectTerminalShows(terminal_, screen_, true);
  screen_.set_observer(nullptr);
}

// A frame that would send nothing (the screen told of a cursor move) counts for none: neither
// the next change nor the age of the last frame waits for it.
TEST_F(TerminalRendererTest, AFrameThatChangesNothingIsNoFrame) {
  TerminalRenderer renderer(screen_, capture_.fd(), true);
  renderer.Start();
  renderer.Flush();
  Replay();
  EXPECT_FALSE(renderer.LastFrameOlderThan(std::chrono::hours(1)));
  EXPECT_TRUE(renderer.LastFrameOlderThan(std::chrono::milliseconds(0)));
  screen_.set_observer(&renderer);

  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  ASSERT_TRUE(renderer.FrameDue());
  screen_.GotoXY(10, 7);
  EXPECT_EQ(Replay(), "");
  EXPECT_TRUE(renderer.FrameDue());
  EXPECT_TRUE(renderer.LastFrameOlderThan(std::chrono::milliseconds(30)));
  screen_.Write('!');
  Replay();
  EXPECT_EQ(terminal_.At(10, 7).glyph, "!");
  EXPECT_FALSE(renderer.FrameDue());

  // Nothing is drawn between Suspend and Redraw, so no frame is ever old enough.
  renderer.Suspend();
  EXPECT_FALSE(renderer.LastFrameOlderThan(std::chrono::milliseconds(0)));
  screen_.set_observer(nullptr);
}

TEST_F(TerminalRendererTest, AReaderThatWentAwayIsIgnored) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  Decorate(screen_);
  {
    TerminalRenderer renderer(screen_, fds[1], true);
    renderer.Start();
    renderer.Flush();
    screen_.Write('x');
    renderer.Flush();
    renderer.Finish();
  }
  close(fds[1]);
  // No SIGPIPE is left waiting, and none was delivered (the test would have died).
  sigset_t pending;
  sigemptyset(&pending);
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST_F(TerminalRendererTest, PartialWritesToASlowReaderArriveWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETPIPE_SZ, 4096);  // small, so that frames go out in pieces
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  // Every cell in its own colours makes a long frame.
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      if (row == kRows && column == kColumns) break;
      screen_.TextColor((row + column) % 16);
      screen_.TextBackground(column % 8);
      screen_.Write(static_cast<char>('A' + (row * 7 + column) % 26));
    }
  }
  std::string received;
  std::thread reader([&] {
    char buffer[512];
    for (;;) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  {
    TerminalRenderer renderer(screen_, fds[1], true);
    renderer.Start();
    renderer.Flush();
    renderer.Finish();
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_GT(received.size(), 8192u);
  terminal_.Feed(received);
  ExpectTerminalShows(terminal_, screen_, true);
  EXPECT_TRUE(terminal_.cursor_visible());
}

}  // namespace
}  // namespace slimtune::console
