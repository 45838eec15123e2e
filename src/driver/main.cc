#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "console/render.h"
#include "console/screen.h"
#include "driver/program.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"

namespace {

void WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace slimtune;
  const std::vector<std::string> parameters(argv + 1, argv + argc);
  if (driver::RequestOf(parameters) == driver::Request::kVersion) {
    WriteAll(STDOUT_FILENO, driver::VersionLine() + "\n");
    return 0;
  }
  platform::InstallInterruptHandlers();

  console::Screen screen;
  platform::RealFileSystem files;
  platform::Heap heap;

  // On a terminal the screen is shown while the run goes on; anywhere else it is written
  // out as text when the run ends.
  const platform::TerminalInfo terminal = platform::DetectTerminal(STDOUT_FILENO);
  std::optional<console::TerminalRenderer> renderer;
  if (terminal.interactive) {
    renderer.emplace(screen, STDOUT_FILENO, terminal.colour, terminal.rows);
    screen.set_observer(&*renderer);
    renderer->Start();
  }

  driver::Program program(files, heap, screen);
  if (renderer) program.set_file_done_hook([&renderer] { renderer->Flush(); });
  // Where the screen goes to a file or a pipe, each module leaves a line in the log.
  if (isatty(STDOUT_FILENO) == 0) {
    program.set_module_report(
        [](const driver::ModuleReport& report) { WriteAll(STDERR_FILENO, driver::ReportLine(report)); });
  }
  const int status = program.Run(parameters);

  if (renderer) {
    renderer->Finish();
  } else {
    WriteAll(STDOUT_FILENO, console::PlainText(screen));
  }
  return status;
}
