/*
 * Runs the stages of xm::kStages in order over a module held in memory, all sharing one set of
 * tables, and gathers status, figures and output bytes in one result. By default the stages write
 * through a ComparingOutput, which is handed a NewFileInMemory for the case that the module
 * changes; a forced rewrite goes to a plain MemoryFile instead. A FatalError ends the run early
 * and becomes a status, and the output is collected either way.
 */
#include "testing/optimise.h"

#include <optional>

#include "platform/fatal_error.h"
#include "testing/memory_file.h"
#include "xm/comparing_output.h"
#include "xm/layouts.h"
#include "xm/stages.h"

namespace slimtune::testing {
namespace {

// The new file of a module that changes, in memory.
class NewFileInMemory final : public xm::ModuleChanges {
 public:
  // `file` stays empty until this is called, which is how Optimise tells a changed module from one
  // that matched throughout.
  platform::File& FirstDifference() override { return file.emplace(); }
  std::optional<MemoryFile> file;
};

}  // namespace

Optimised Optimise(const std::vector<std::uint8_t>& module, const Switches& switches, std::size_t heap_budget,
                   xm::Progress* progress, Rewrite rewrite) {
  Optimised result;
  xm::NoProgress quiet;
  xm::Progress& report = progress != nullptr ? *progress : quiet;
  result.heap = std::make_unique<platform::Heap>(heap_budget);
  result.heap->set_hook([](std::size_t size) {
    if (size != 0) throw FatalError::OutOfMemory(size);
  });
  MemoryFile in(module);
  MemoryFile forced;
  NewFileInMemory changes;
  xm::ComparingOutput compared;
  compared.Start(in, result.tables, changes);
  platform::File& out = rewrite == Rewrite::kForced ? static_cast<platform::File&>(forced) : compared;
  std::uint8_t copy_buffer[xm::kCopyBufferSize] = {};
  xm::LoadContext load{in, *result.heap, result.figures, report, switches};
  xm::WriteContext write{in, out, copy_buffer};
  xm::ModuleTables& tables = result.tables;
  xm::StageContext stages{load, write, switches};
  try {
    for (const xm::Stage stage : xm::kStages) stage(tables, stages);
    if (rewrite == Rewrite::kAsTheProgram) {
      // Reached only when every stage returned, so `unchanged` stays false after a failure; a
      // FatalError thrown here becomes a status too.
      result.unchanged = compared.Finish() == xm::ComparingOutput::Outcome::kUnchanged;
    }
  } catch (const FatalError& error) {
    // A layout refusal takes precedence over the error's own code.
    const std::optional<xm::FormatError> layout = xm::LayoutRefusal(tables, error);
    result.status = layout ? static_cast<int>(*layout) : error.code();
  }
  if (rewrite == Rewrite::kForced) {
    result.output = forced.bytes();
    // Written whole, and refused as the program refuses it: a doubtful layout where the module
    // changes.
    if (tables.doubtful_layout && result.status == 0 && result.output != module) {
      result.status = static_cast<int>(*tables.doubtful_layout);
    }
  } else if (changes.file) {
    result.output = changes.file->bytes();
  } else {
    // Nothing written anywhere: what was written so far is the module's own.
    result.output.assign(module.begin(), module.begin() + static_cast<std::ptrdiff_t>(compared.Position()));
  }
  return result;
}

}  // namespace slimtune::testing
