// The runs the terminal tests compare a pane with: the binary's command line, the same run in
// this process for the colours of every cell, and what the runs left in their folders.
#pragma once

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "console/screen.h"
#include "driver/run/program.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "testing/run_event_hooks.h"
#include "testing/temp_dir.h"
#include "testing/tmux.h"

namespace slimtune::terminal_runs {

namespace fs = std::filesystem;
using testing::ReadText;
using testing::ShellQuote;

inline std::string CommandLine(const std::vector<std::string>& arguments) {
  std::string line = ShellQuote(SLIMTUNE_BINARY);
  for (const std::string& argument : arguments) line += " " + ShellQuote(argument);
  return line;
}

// The directory's files and their contents.
inline std::vector<std::pair<std::string, std::string>> Contents(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files.emplace_back(entry.path().filename().string(), ReadText(entry.path().string()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct ModelRun {
  int status = 0;
  std::unique_ptr<console::Screen> screen = std::make_unique<console::Screen>();
  std::string log;  // the lines of the modules' reports
};

// Works inside `dir` until destroyed.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& dir) {
    if (getcwd(saved_, sizeof saved_) == nullptr || chdir(dir.c_str()) != 0) {
      throw std::runtime_error("can't change to " + dir);
    }
  }
  ~WorkingDirectory() {
    if (chdir(saved_) != 0) std::abort();
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  char saved_[PATH_MAX];
};

// The same run in this process, from inside `dir` as the binary runs, for the colours of every cell.
inline ModelRun RunModel(const std::string& dir, const std::vector<std::string>& arguments) {
  const WorkingDirectory inside(dir);
  ModelRun run;
  platform::RealFileSystem files;
  platform::Heap heap;
  driver::Program program(files, heap, *run.screen);
  testing::RunEventHooks events;
  program.set_events(&events);
  events.module = [&run](const driver::ModuleReport& report) { run.log += driver::ReportLine(report); };
  run.status = program.Run(arguments);
  return run;
}

}  // namespace slimtune::terminal_runs
