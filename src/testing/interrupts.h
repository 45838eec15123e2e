// What only tests do to the run's interrupt flag (platform/interrupt.h): a signal or terminal
// events as if they had arrived, and the flag cleared again for the next run in the process.
// They are defined in platform/interrupt.cc, beside the flag that nothing else may reach; the
// program never calls them.
#pragma once

namespace slimtune::platform {

void RaiseInterruptForTest(int signal_number);
void RaiseTerminalEventForTest(int events);  // TerminalEvent bits
void ClearInterrupt();

}  // namespace slimtune::platform
