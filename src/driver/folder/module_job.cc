#include "driver/folder/module_job.h"

#include <utility>

#include "driver/base/failed_call.h"
#include "platform/interrupt.h"
#include "xm/layouts.h"
#include "xm/stages.h"

namespace slimtune::driver {

using xm::Column;
using xm::Row;

ModuleJob::ModuleJob(const ModuleTools& tools, Destination& destination, std::string module)
    : tools_(tools), destination_(destination) {
  files_.module = std::move(module);
}

ModuleJob::~ModuleJob() {
  if (files_.original) files_.original->Close();
}

bool ModuleJob::Run() {
  Open();
  Tick();
  const bool changed = RunStages();
  if (changed) FinishNewFile();
  xm::Figures& figures = tools_.figures;
  figures.at(Row::kAfter, Column::kFileSize) = output_.Size();
  figures.Finish();
  tools_.panel.FiguresChanged(figures);
  tools_.panel.RestoreScreen();
  return changed;
}

bool ModuleJob::RunStages() {
  platform::File& original = *files_.original;
  output_.Start(original, tables_, *this);
  xm::LoadContext load{original, tools_.heap, tools_.figures, tools_.panel, tools_.options};
  xm::WriteContext write{original, output_, tools_.copy_buffer};
  xm::StageContext stages{load, write, tools_.options};
  try {
    for (const xm::Stage stage : xm::kStages) {
      stage(tables_, stages);
      Tick();
    }
    // A module that comes out as it went in is left alone: no new file, no backup, nothing
    // flushed, the folder as it was.
    return output_.Finish() == xm::ComparingOutput::Outcome::kChanged;
  } catch (const FatalError& failure) {
    const std::optional<xm::FormatError> layout = xm::LayoutRefusal(tables_, failure);
    if (!layout) throw;
    // As the run always stopped there: on the panel as it stood when the layout was found.
    tools_.panel.ShowRefusal();
    RaiseError(*layout);
  }
}

void ModuleJob::Open() {
  files_.original = tools_.files.OpenRead(files_.module);
  // Out of descriptors, say: the waiting modules, which hold two each, go first.
  if (!files_.original && destination_.LetGoOfWaiting())
    files_.original = tools_.files.OpenRead(files_.module);
  if (!files_.original) RaiseSystemError(RunError::kOpenXmFile, tools_.files.LastError());
}

void ModuleJob::Tick() {
  tools_.panel.Tick();
  platform::CheckInterrupt();
}

platform::File& ModuleJob::FirstDifference() {
  // Found out before anything is written.
  if (const std::optional<RunError> refusal = destination_.Refusal()) StopBeforeTheWork(*refusal);
  files_.written = destination_.Create(*files_.original);
  if (!files_.written) StopBeforeTheWork(RunError::kCreateTempFile, destination_.CreateError());
  return *files_.written;
}

void ModuleJob::FinishNewFile() {
  NewFile& file = files_.written;
  // Written data still buffered must reach the file before it is measured and renamed.
  WriteThrough(*file, &platform::File::Flush);
  // The new module is the old one's in everything but its bytes: owner, mode, tags, ACLs and
  // dates, all set before it takes the name. A module written elsewhere is a new file there.
  if (destination_.TakesAttributes()) {
    platform::FileAttributes attributes;
    if (!files_.original->Attributes(attributes)) {
      RaiseSystemError(RunError::kKeepAttributes, files_.original->LastError());
    }
    if (!file->SetAttributes(attributes)) RaiseSystemError(RunError::kKeepAttributes, file->LastError());
    files_.owner = attributes.owner;
  }
  destination_.Written(file);
}

// A module that changes but can't be written is found out only at its first difference, once
// it has been read. The run stops on its panel as it stood before the module was read, without
// figures or marks: the screen of such a failure does not depend on how far the module got.
void ModuleJob::StopBeforeTheWork(RunError code, int system_error) {
  tools_.panel.ShowModuleAgain();
  RaiseSystemError(code, system_error);
}

}  // namespace slimtune::driver
