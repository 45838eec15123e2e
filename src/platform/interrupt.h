// SIGINT, SIGTERM, SIGHUP and SIGQUIT stop the run the way a fatal error does, at the next point
// where stopping is safe. While the module is being replaced they wait.
#pragma once

namespace slimtune::platform {

// Installs the handlers (and ignores SIGPIPE). Safe to call more than once.
void InstallInterruptHandlers();

// The signal that arrived and has not been acted on, or 0.
int PendingSignal();

// Throws FatalError::Signal when a signal is pending and no DeferInterrupts is alive.
void CheckInterrupt();

// For tests: as if the signal had arrived.
void RaiseInterruptForTest(int signal_number);
void ClearInterrupt();

class DeferInterrupts {
 public:
  DeferInterrupts();
  ~DeferInterrupts();
  DeferInterrupts(const DeferInterrupts&) = delete;
  DeferInterrupts& operator=(const DeferInterrupts&) = delete;
};

}  // namespace slimtune::platform
