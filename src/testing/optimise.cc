#include "testing/optimise.h"

#include "platform/fatal_error.h"
#include "testing/memory_file.h"
#include "xm/stages.h"

namespace slimtune::testing {

Optimised Optimise(const std::vector<std::uint8_t>& module, const Switches& switches, std::size_t heap_budget,
                   xm::Progress* progress) {
  Optimised result;
  xm::NoProgress quiet;
  xm::Progress& report = progress != nullptr ? *progress : quiet;
  result.heap = std::make_unique<platform::Heap>(heap_budget);
  result.heap->set_hook([](std::size_t size) {
    if (size != 0) throw FatalError::OutOfMemory(size);
  });
  MemoryFile in(module);
  MemoryFile out;
  std::uint8_t copy_buffer[xm::kCopyBufferSize] = {};
  xm::LoadContext load{in, *result.heap, result.figures, report, switches};
  xm::WriteContext write{in, out, copy_buffer};
  xm::ModuleTables& tables = result.tables;
  xm::StageContext stages{load, write, switches};
  try {
    for (const xm::Stage stage : xm::kStages) stage(tables, stages);
  } catch (const FatalError& error) {
    result.status = error.code();
  }
  result.output = out.bytes();
  return result;
}

}  // namespace slimtune::testing
