// The board of a run's workers, shared by processes: each folder is taken once, by whichever
// worker comes first, and none once the run stops.
#include "platform/workers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

namespace slimtune::platform {
namespace {

// Forks `workers` processes that each take folders from `board` until it gives none, and writes
// what they took, each number as it comes, to one pipe; the numbers read back, by taker.
std::vector<std::vector<std::uint32_t>> TakeInWorkers(WorkerBoard& board, int workers) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  for (int worker = 0; worker < workers; ++worker) {
    if (fork() != 0) continue;
    close(ends[0]);
    while (const std::optional<std::size_t> folder = board.Take(static_cast<std::size_t>(worker))) {
      const std::uint32_t taken[2] = {static_cast<std::uint32_t>(worker),
                                      static_cast<std::uint32_t>(*folder)};
      if (write(ends[1], taken, sizeof taken) != static_cast<ssize_t>(sizeof taken)) _exit(1);
      // The board shows what this worker took last to the run.
      if (board.TakenBy(static_cast<std::size_t>(worker)) != folder) _exit(2);
    }
    _exit(0);
  }
  close(ends[1]);
  std::vector<std::vector<std::uint32_t>> by_worker(static_cast<std::size_t>(workers));
  std::uint32_t taken[2];
  while (read(ends[0], taken, sizeof taken) == static_cast<ssize_t>(sizeof taken)) {
    by_worker.at(taken[0]).push_back(taken[1]);
  }
  close(ends[0]);
  for (int worker = 0; worker < workers; ++worker) {
    int status = 0;
    wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  return by_worker;
}

TEST(WorkerBoard, EveryFolderIsTakenOnceAcrossTheWorkersInOrder) {
  constexpr std::size_t kFolders = 5000;
  constexpr int kWorkers = 8;
  int error = 0;
  std::optional<WorkerBoard> board = WorkerBoard::Make(kWorkers, kFolders, error);
  ASSERT_TRUE(board) << error;
  const std::vector<std::vector<std::uint32_t>> by_worker = TakeInWorkers(*board, kWorkers);
  std::vector<int> times(kFolders, 0);
  for (std::size_t worker = 0; worker < by_worker.size(); ++worker) {
    const std::vector<std::uint32_t>& taken = by_worker[worker];
    for (std::size_t i = 0; i < taken.size(); ++i) {
      ++times.at(taken[i]);
      // Each worker's folders come in the run's order.
      if (i > 0) {
        EXPECT_LT(taken[i - 1], taken[i]);
      }
    }
    if (!taken.empty()) {
      EXPECT_EQ(board->TakenBy(worker), taken.back());
    }
  }
  EXPECT_EQ(times, std::vector<int>(kFolders, 1));
  // All are taken: none comes any more.
  EXPECT_EQ(board->Take(0), std::nullopt);
}

TEST(WorkerBoard, NoFolderIsTakenOnceTheRunStops) {
  int error = 0;
  std::optional<WorkerBoard> board = WorkerBoard::Make(2, 10, error);
  ASSERT_TRUE(board) << error;
  EXPECT_EQ(board->TakenBy(1), std::nullopt);
  EXPECT_EQ(board->Take(1), 0u);
  EXPECT_EQ(board->TakenBy(1), 0u);
  board->Stop();
  EXPECT_EQ(board->Take(0), std::nullopt);
  // Nor in a worker forked after.
  const std::vector<std::vector<std::uint32_t>> by_worker = TakeInWorkers(*board, 2);
  EXPECT_TRUE(by_worker[0].empty() && by_worker[1].empty());
  EXPECT_EQ(board->TakenBy(0), std::nullopt);
}

TEST(WorkerBoard, MoreWorkersThanItHoldsAreRefused) {
  int error = 0;
  EXPECT_FALSE(WorkerBoard::Make(WorkerBoard::kMaxWorkers + 1, 1, error));
  EXPECT_EQ(error, EINVAL);
}

}  // namespace
}  // namespace slimtune::platform
