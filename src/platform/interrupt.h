// SIGINT, SIGTERM, SIGHUP and SIGQUIT stop the run the way a fatal error does, at the next point
// where stopping is safe. While the module is being replaced they wait.
//
// Ctrl-Z (SIGTSTP), fg (SIGCONT) and resizes (SIGWINCH) matter only to a screen drawn live on
// the terminal: their handlers, installed for such a run, only note them, and the hook set
// for them acts on them at the next CheckInterrupt.
#pragma once

#include <functional>

namespace slimtune::platform {

// Installs the handlers (and ignores SIGPIPE and SIGXFSZ). Safe to call more than once.
void InstallInterruptHandlers();

// The signal that arrived and has not been acted on, or 0.
int PendingSignal();

// Calls the terminal event hook when events are pending; then throws FatalError::Signal
// when a signal is pending and no DeferInterrupts is alive.
void CheckInterrupt();

enum TerminalEvent : int { kStopRequested = 1, kContinued = 2, kResized = 4 };

// Handlers for SIGTSTP, SIGCONT and SIGWINCH.
void InstallTerminalHandlers();
// Their default actions again, for a process that draws nothing (a worker of the run): Ctrl-Z
// and fg stop and continue it as the system does.
void DropTerminalHandlers();
// The events noted since the last call (TerminalEvent bits); clears them.
int TakeTerminalEvents();
// Called by CheckInterrupt while events are pending; it is expected to take them.
void SetTerminalEventHook(std::function<void()> hook);
// Stops the process as Ctrl-Z would have done without a handler; returns once it is
// continued (at once, when the system discards the stop).
void StopProcess();

class DeferInterrupts {
 public:
  DeferInterrupts();
  ~DeferInterrupts();
  DeferInterrupts(const DeferInterrupts&) = delete;
  DeferInterrupts& operator=(const DeferInterrupts&) = delete;
};

}  // namespace slimtune::platform
