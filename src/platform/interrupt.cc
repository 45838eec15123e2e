#include "platform/interrupt.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

#include "platform/fatal_error.h"

namespace slimtune::platform {
namespace {

volatile std::sig_atomic_t pending_signal = 0;
int deferred = 0;

// Set from the handlers, taken by the program: lock-free, so safe in a handler.
std::atomic<int> terminal_events{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::function<void()> terminal_event_hook;

extern "C" void OnSignal(int signal_number) {
  if (pending_signal == 0) pending_signal = signal_number;
}

extern "C" void OnTerminalSignal(int signal_number) {
  const int event = signal_number == SIGTSTP   ? kStopRequested
                    : signal_number == SIGCONT ? kContinued
                                               : kResized;
  terminal_events.fetch_or(event, std::memory_order_relaxed);
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal_number, &action, nullptr);
  // A closed pipe on standard output or error must not kill the run in the middle of a
  // replacement: the write fails, and a failed write of the screen or the log changes nothing.
  std::signal(SIGPIPE, SIG_IGN);
  // Nor a file size limit (ulimit -f): a write past it fails (EFBIG) as on a full disk, and the
  // run stops with the code of the record it was writing, its temporary file erased.
  std::signal(SIGXFSZ, SIG_IGN);
}

int PendingSignal() { return pending_signal; }

void CheckInterrupt() {
  if (terminal_events.load(std::memory_order_relaxed) != 0 && terminal_event_hook) terminal_event_hook();
  if (pending_signal != 0 && deferred == 0) {
    const int signal_number = pending_signal;
    throw FatalError::Signal(signal_number);
  }
}

void InstallTerminalHandlers() {
  struct sigaction action = {};
  action.sa_handler = OnTerminalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGTSTP, SIGCONT, SIGWINCH}) sigaction(signal_number, &action, nullptr);
}

void DropTerminalHandlers() {
  for (int signal_number : {SIGTSTP, SIGCONT, SIGWINCH}) std::signal(signal_number, SIG_DFL);
  terminal_events = 0;
}

int TakeTerminalEvents() { return terminal_events.exchange(0, std::memory_order_relaxed); }

void SetTerminalEventHook(std::function<void()> hook) { terminal_event_hook = std::move(hook); }

void StopProcess() {
  // The default action for a moment: raise() then stops the process before it returns.
  struct sigaction stop = {}, saved = {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &saved);
  sigset_t tstp, old;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, &old);
  std::raise(SIGTSTP);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGTSTP, &saved, nullptr);
}

// For tests alone, which declare them (testing/interrupts.h): here because only this file reaches
// the flag.
void RaiseInterruptForTest(int signal_number) { pending_signal = signal_number; }
void RaiseTerminalEventForTest(int events) { terminal_events.fetch_or(events, std::memory_order_relaxed); }
void ClearInterrupt() {
  pending_signal = 0;
  terminal_events = 0;
}

DeferInterrupts::DeferInterrupts() { ++deferred; }
DeferInterrupts::~DeferInterrupts() { --deferred; }

}  // namespace slimtune::platform
