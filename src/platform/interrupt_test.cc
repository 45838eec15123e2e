// The interrupt flag: the handlers note the first signal, CheckInterrupt throws it unless
// deferred, and the terminal's signals are taken by their hook at the next check.
#include "platform/interrupt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "platform/fatal_error.h"
#include "testing/interrupts.h"

namespace slimtune {
namespace {

class InterruptFlag : public ::testing::Test {
 protected:
  void TearDown() override { platform::ClearInterrupt(); }
};

TEST_F(InterruptFlag, CheckThrowsTheSignalUnlessDeferred) {
  EXPECT_NO_THROW(platform::CheckInterrupt());
  platform::RaiseInterruptForTest(SIGHUP);
  {
    platform::DeferInterrupts outer;
    {
      platform::DeferInterrupts inner;
      EXPECT_NO_THROW(platform::CheckInterrupt());
    }
    // Still deferred: the outer one is alive.
    EXPECT_NO_THROW(platform::CheckInterrupt());
  }
  try {
    platform::CheckInterrupt();
    ADD_FAILURE() << "no FatalError thrown";
  } catch (const FatalError& error) {
    EXPECT_EQ(error.kind(), FatalError::Kind::kSignal);
    EXPECT_EQ(error.code(), 128 + SIGHUP);
    EXPECT_EQ(error.detail(), static_cast<std::size_t>(SIGHUP));
  }
}

TEST_F(InterruptFlag, HandlersRecordTheFirstSignalInsteadOfEndingTheProcess) {
  struct sigaction saved[4];
  const int signals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  for (int i = 0; i < 4; ++i) sigaction(signals[i], nullptr, &saved[i]);
  struct sigaction saved_pipe;
  sigaction(SIGPIPE, nullptr, &saved_pipe);

  platform::InstallInterruptHandlers();
  platform::InstallInterruptHandlers();  // a second call changes nothing
  std::raise(SIGTERM);
  std::raise(SIGINT);  // a later one does not replace the first
  std::raise(SIGPIPE);
  EXPECT_EQ(platform::PendingSignal(), SIGTERM);
  EXPECT_THROW(platform::CheckInterrupt(), FatalError);
  platform::ClearInterrupt();
  std::raise(SIGQUIT);  // caught too: no core dump, the run stops as for the others
  EXPECT_EQ(platform::PendingSignal(), SIGQUIT);

  for (int i = 0; i < 4; ++i) sigaction(signals[i], &saved[i], nullptr);
  sigaction(SIGPIPE, &saved_pipe, nullptr);
}

TEST_F(InterruptFlag, TerminalSignalsAreNotedAndTakenByTheHookAtTheNextCheck) {
  const int signals[3] = {SIGTSTP, SIGCONT, SIGWINCH};
  struct sigaction saved[3];
  for (int i = 0; i < 3; ++i) sigaction(signals[i], nullptr, &saved[i]);
  std::vector<int> taken;
  platform::SetTerminalEventHook([&] { taken.push_back(platform::TakeTerminalEvents()); });

  platform::InstallTerminalHandlers();
  std::raise(SIGWINCH);
  std::raise(SIGTSTP);  // noted only: the process goes on
  EXPECT_EQ(taken, std::vector<int>{});
  platform::CheckInterrupt();
  platform::CheckInterrupt();  // nothing new: the hook is not called
  std::raise(SIGCONT);
  platform::CheckInterrupt();
  EXPECT_EQ(taken, (std::vector<int>{platform::kResized | platform::kStopRequested, platform::kContinued}));

  // The hook runs before a pending signal ends the run.
  platform::RaiseTerminalEventForTest(platform::kResized);
  platform::RaiseInterruptForTest(SIGINT);
  EXPECT_THROW(platform::CheckInterrupt(), FatalError);
  EXPECT_EQ(taken.back(), platform::kResized);

  platform::SetTerminalEventHook(nullptr);
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &saved[i], nullptr);
}

}  // namespace
}  // namespace slimtune
