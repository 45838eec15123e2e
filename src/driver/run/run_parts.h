// What lives as long as the run and what the modules of every folder share with it, in the run
// and in each worker of --jobs alike: the run's options and placement, the panel, the figures,
// the copy buffer and the --output folder, handed to each job as ModuleTools.
#pragma once

#include <cstdint>

#include "console/screen.h"
#include "driver/base/options.h"
#include "driver/folder/module_job.h"
#include "driver/place/output_folder.h"
#include "driver/place/placement.h"
#include "driver/screen/module_panel.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "xm/figures.h"
#include "xm/writer.h"

namespace slimtune::driver {

struct RunParts {
  RunParts(platform::FileSystem& files, platform::Heap& heap, console::Screen& screen)
      : panel(screen, heap, options), tools{files, heap,      panel,       figures, options,
                                            run,   placement, copy_buffer, &output} {}
  RunParts(const RunParts&) = delete;
  RunParts& operator=(const RunParts&) = delete;

  Options options;  // the switches, as the panels show them
  RunOptions run;
  Placement placement;  // decided once from the command line
  ModulePanel panel;
  xm::Figures figures;  // the module's, and the totals of the run
  std::uint8_t copy_buffer[xm::kCopyBufferSize] = {};
  OutputFolder output;  // where --output writes, once open
  const ModuleTools tools;
};

}  // namespace slimtune::driver
