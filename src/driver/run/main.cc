#include <unistd.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/render.h"
#include "console/screen.h"
#include "driver/base/help.h"
#include "driver/base/messages.h"
#include "driver/base/run_error.h"
#include "driver/base/usage_note.h"
#include "driver/run/live_screen.h"
#include "driver/run/program.h"
#include "driver/run/run_log.h"
#include "driver/run/small_terminal.h"
#include "platform/fatal_error.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/interrupt.h"
#include "platform/standard_streams.h"
#include "platform/terminal.h"

namespace {

using slimtune::driver::WriteAll;

// Ctrl-Z, fg and resizes, taken at the program's next check for a signal. A terminal that
// became too small is treated from then on as one that was too small at the start: nothing
// is drawn on it, and the screen is written out as text when the run ends.
// The shell gets the terminal back with its own modes while the run is stopped.
void OnTerminalEvents(slimtune::console::Screen& screen,
                      std::optional<slimtune::console::TerminalRenderer>& renderer,
                      slimtune::platform::ControlEcho& echo) {
  using namespace slimtune;
  int events = platform::TakeTerminalEvents();
  if (events & platform::kStopRequested) {
    if (renderer) renderer->Suspend();
    echo.Restore();
    platform::StopProcess();
    events |= platform::TakeTerminalEvents() | platform::kContinued;
  }
  if (!renderer || (events & (platform::kContinued | platform::kResized)) == 0) return;
  const platform::TerminalInfo terminal = platform::DetectTerminal(STDOUT_FILENO);
  if (!terminal.interactive) {
    renderer->Abandon();
    screen.set_observer(nullptr);
    renderer.reset();
    echo.Restore();
    return;
  }
  // Continued in the foreground (fg); after bg the terminal stays the shell's.
  echo.Quiet();
  renderer->Redraw(terminal.rows);
}

// The message of an allocation failure as one line on standard error.
int ReportOutOfMemory() {
  using namespace slimtune;
  const driver::ErrorLine message(FatalError::OutOfMemory(platform::LastRefusedAllocation()));
  WriteAll(STDERR_FILENO, message.screen());
  WriteAll(STDERR_FILENO, "\n");
  return kOutOfMemoryStatus;
}

// The line that says what a refused command line left over. Without memory for it the usage
// screen alone has to do, with its status.
void TellLeftOver(const std::vector<std::string>& parameters, slimtune::platform::FileSystem& files) {
  try {
    WriteAll(STDERR_FILENO, slimtune::driver::LeftOverLine(parameters, files));
  } catch (const std::bad_alloc&) {
  }
}

int Run(int argc, char** argv) {
  using namespace slimtune;
  const std::vector<std::string> parameters(argv + 1, argv + argc);
  const driver::Request request = driver::RequestOf(parameters);
  if (request != driver::Request::kRun) {
    WriteAll(STDOUT_FILENO, request == driver::Request::kVersion ? driver::VersionLine() + "\n"
                                                                 : driver::HelpText(SLIMTUNE_DOC_FILE));
    return 0;
  }
  platform::InstallInterruptHandlers();

  console::Screen screen;
  platform::RealFileSystem files;
  platform::Heap heap;
  driver::Program program(files, heap, screen);
  // --json and --quiet take the screen away, wherever it would go.
  driver::RunLog log(program.ReadCommandLine(parameters), isatty(STDOUT_FILENO) == 0, STDOUT_FILENO,
                     STDERR_FILENO);

  // On a terminal the screen is shown while the run goes on; anywhere else it is written
  // out as text when the run ends.
  const platform::TerminalInfo terminal = platform::DetectTerminal(STDOUT_FILENO);
  std::optional<console::TerminalRenderer> renderer;
  // Put back on every way out of this function, an exception too.
  platform::ControlEcho echo(STDOUT_FILENO);
  if (log.screen() && terminal.interactive) {
    renderer.emplace(screen, STDOUT_FILENO, terminal.colour, terminal.rows);
    screen.set_observer(&*renderer);
    platform::SetTerminalEventHook([&screen, &renderer, &program, &echo] {
      // The terminal is handed back or drawn anew: with the screen as it would be by now.
      program.DrawWhatWaits();
      OnTerminalEvents(screen, renderer, echo);
    });
    platform::InstallTerminalHandlers();
    echo.Quiet();
    renderer->Start();
  }

  // Without a terminal the screen is only looked at when the run is over; on one, when a frame
  // is drawn. A terminal that became too small draws nothing more.
  std::optional<driver::LiveScreen> live;
  std::optional<driver::SmallTerminal> small;
  std::optional<driver::BothEvents> both;
  if (renderer) {
    live.emplace(program.panel(), renderer);
    program.set_events(&both.emplace(log, *live));
  } else if (log.screen() && terminal.too_small && request == driver::Request::kRun &&
             program.command_line_read()) {
    small.emplace(STDOUT_FILENO, terminal.columns, terminal.size_rows);
    small->Start();
    program.set_screen_shown_at_end(true);
    program.set_events(&both.emplace(log, *small));
  } else {
    program.set_screen_shown_at_end(true);
    program.set_events(&log);
  }
  const int status = program.Run(parameters);

  platform::SetTerminalEventHook(nullptr);
  if (renderer) {
    renderer->Finish();
    echo.Restore();
  } else if (small) {
    small->Finish(console::PlainText(screen));
  } else if (log.screen()) {
    WriteAll(STDOUT_FILENO, console::PlainText(screen));
  }
  log.Finish(status, program.stopped_by(), program.totals(), program.closing());
  // Status 1 is the usage screen; what it was shown for goes below it once it is finished.
  if (status == static_cast<int>(driver::RunError::kUsage)) TellLeftOver(parameters, files);
  return status;
}

}  // namespace

// The program's own operator new notes the size of a request that fails, for the message.
// (Builds with AddressSanitizer keep its allocator, which reports such failures itself.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  slimtune::platform::NoteRefusedAllocation(size);
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#endif

int main(int argc, char** argv) {
  // First of all: no file of the run may take the number of a closed standard stream.
  slimtune::platform::OpenStandardStreams();
  if (!slimtune::platform::HoldEmergencyReserve()) {
    slimtune::platform::NoteRefusedAllocation(slimtune::platform::kEmergencyReserve);
    return ReportOutOfMemory();
  }
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Memory ran out before there was a screen to show it on (the run itself ends any such
    // failure with the message on its screen).
    return ReportOutOfMemory();
  }
}
