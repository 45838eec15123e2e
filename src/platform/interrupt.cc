#include "platform/interrupt.h"

#include <csignal>
#include <initializer_list>

#include "platform/fatal_error.h"

namespace slimtune::platform {
namespace {

volatile std::sig_atomic_t pending_signal = 0;
int deferred = 0;

extern "C" void OnSignal(int signal_number) {
  if (pending_signal == 0) pending_signal = signal_number;
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal_number, &action, nullptr);
  // A closed pipe on standard output must not kill the run in the middle of a replacement.
  std::signal(SIGPIPE, SIG_IGN);
}

int PendingSignal() { return pending_signal; }

void CheckInterrupt() {
  if (pending_signal != 0 && deferred == 0) {
    const int signal_number = pending_signal;
    throw FatalError::Signal(signal_number);
  }
}

void RaiseInterruptForTest(int signal_number) { pending_signal = signal_number; }
void ClearInterrupt() { pending_signal = 0; }

DeferInterrupts::DeferInterrupts() { ++deferred; }
DeferInterrupts::~DeferInterrupts() { --deferred; }

}  // namespace slimtune::platform
