// One module's work: open it, run the nine stages, and write what changes to the file its
// destination gives. The job owns the module's files and tables: leaving its scope closes the
// files, and erases its new file unless that has taken the module's place or gone on to wait
// for it (Destination::Deliver takes it then).
#pragma once

#include <cstdint>
#include <string>

#include "driver/base/options.h"
#include "driver/base/run_error.h"
#include "driver/place/destination.h"
#include "driver/place/placement.h"
#include "driver/screen/module_panel.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "xm/comparing_output.h"
#include "xm/figures.h"
#include "xm/module.h"
#include "xm/writer.h"

namespace slimtune::driver {

class OutputFolder;

// What the modules' jobs share with the run.
struct ModuleTools {
  platform::FileSystem& files;
  platform::Heap& heap;
  ModulePanel& panel;
  xm::Figures& figures;  // the module's rows, and the totals of the run
  const Options& options;
  const RunOptions& run;       // the run's own options (--keep-going, ...)
  const Placement& placement;  // where the results go, and how the folders are opened for it
  // Left as the last module left it: only bytes just read into it are written from it.
  std::uint8_t (&copy_buffer)[xm::kCopyBufferSize];
  OutputFolder* output;  // where --output writes; open only with Placement::Kind::kAnotherFolder
};

class ModuleJob final : public xm::ModuleChanges {
 public:
  // `module` is its name in the working folder. Its figures are reset and its panel drawn.
  ModuleJob(const ModuleTools& tools, Destination& destination, std::string module);
  ~ModuleJob();
  ModuleJob(const ModuleJob&) = delete;
  ModuleJob& operator=(const ModuleJob&) = delete;

  // Reads, optimises and writes the module, a progress mark before the stages and after each;
  // finishes its figures and restores the screen. True when the module changes (its new file
  // is then written whole); false when it comes out as it went in, and nothing was written.
  // Every failure ends the run through a FatalError.
  bool Run();
  // For its destination, once it has run.
  ModuleFiles& files() { return files_; }

  platform::File& FirstDifference() override;

 private:
  void Open();
  // The nine stages, each followed by a mark; true when the module changes.
  bool RunStages();
  void Tick();
  // What a changed module's new file needs before it goes to its destination.
  void FinishNewFile();
  // Stops the run on the module's panel as it stood before its first mark.
  [[noreturn]] void StopBeforeTheWork(RunError code, int system_error = 0);

  const ModuleTools& tools_;
  Destination& destination_;
  ModuleFiles files_;
  xm::ModuleTables tables_;
  // What the writer writes to: the new file is made only once the module differs.
  xm::ComparingOutput output_;
};

}  // namespace slimtune::driver
