// Runs the stages of one module (the loader, the three passes and the writer) on whatever bytes
// libFuzzer makes up, with the default switches and with the combination the input's last byte
// names, and checks what must hold for any input:
// - the run ends with one of the statuses a module held in memory can cause;
// - running out of memory, wherever that happens, ends the run with status 100;
// - a module it writes is never larger than the one it read;
// - with nothing to drop or clip, the module written is the module read, byte for byte;
// - the program leaves a module as it is exactly where the module written is the module read,
//   and elsewhere its new file holds the module written; it ends as the rewrite does, so a
//   layout that players read otherwise is refused only where the module changes;
// - a module it writes loads again, and optimising it again changes nothing;
// - (with libopenmpt) a module that libopenmpt loads still loads once it is optimised, when its
//   header holds its whole order list.
// The sanitizers catch reads and writes outside a record or a table: this target brings its own
// build of the run's heap (below), which gives every block its own allocation, so that
// AddressSanitizer sees where each record ends. libFuzzer's -timeout and -rss_limit_mb catch
// hangs and unbounded allocation, and the run's heap has a small budget.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "platform/fatal_error.h"
#include "platform/heap.h"
#include "testing/optimise.h"
#include "xm/format_error.h"
#include "xm/records.h"

#ifdef SLIMTUNE_FUZZ_OPENMPT
#include <libopenmpt/libopenmpt.hpp>
#include <sstream>
#include <string>
#endif

// The run's heap, as the program's own (platform/heap.cc, left out of this target) keeps its
// books: the same budget, the same rounding to 16 bytes, the same hook calls, so a run ends
// with status 100 exactly where the program's would. But where the program carves every block
// out of one region, here each block is an allocation of exactly its size, so a read or write
// past a record, or into a block that Release has dropped, is reported.
namespace slimtune::platform {
namespace {

struct Block {
  std::size_t start;  // where the program's heap would put it
  void* memory;
};
std::map<const Heap*, std::vector<Block>>& BlocksOf() {
  static std::map<const Heap*, std::vector<Block>> blocks;
  return blocks;
}

}  // namespace

Heap::Heap(std::size_t budget) : budget_(budget) { BlocksOf()[this]; }

Heap::~Heap() {
  for (const Block& block : BlocksOf()[this]) std::free(block.memory);
  BlocksOf().erase(this);
}

void* Heap::Allocate(std::size_t size) {
  constexpr std::size_t kAlignment = 16;
  const std::size_t start = used_;
  if (size > budget_ - start) Fail(size);
  void* memory = nullptr;
  if (posix_memalign(&memory, kAlignment, size == 0 ? 1 : size) != 0) throw std::bad_alloc();
  std::memset(memory, 0, size);
  BlocksOf()[this].push_back({start, memory});
  const std::size_t end = start + size;
  used_ = std::min((end + kAlignment - 1) / kAlignment * kAlignment, budget_);
  if (hook_) hook_(0);
  return memory;
}

void Heap::Release(std::size_t mark) {
  if (mark >= used_) return;
  std::vector<Block>& blocks = BlocksOf()[this];
  while (!blocks.empty() && blocks.back().start >= mark) {
    std::free(blocks.back().memory);
    blocks.pop_back();
  }
  used_ = mark;
}

void Heap::Fail(std::size_t size) {
  if (hook_) hook_(size);
  throw std::bad_alloc();
}

}  // namespace slimtune::platform

namespace {

using slimtune::testing::Optimise;
using slimtune::testing::Optimised;
using slimtune::testing::Switches;
using slimtune::xm::FormatError;

// Many times what a real module takes; a module whose counts claim more than this must end
// with status 100 rather than take more memory.
constexpr std::size_t kHeapBudget = std::size_t{8} << 20;

// What can end a run on a module in memory: the loader's refusals (also of layouts that players
// read differently), sample data that the file does not hold, and running out of heap. Writes
// to memory never fail, so the writer's other codes (10 to 18) cannot happen.
bool Documented(int status) {
  return status == 0 || status == slimtune::kOutOfMemoryStatus || slimtune::xm::IsTheModulesCode(status);
}

[[noreturn]] void Fail(const char* what, const Switches& switches, int status) {
  std::fprintf(stderr,
               "optimise_fuzz: %s (remove_patterns %d, remove_samples %d, clip_loops %d; status %d)\n", what,
               switches.remove_patterns, switches.remove_samples, switches.clip_loops, status);
  std::abort();
}

// A module that loaded holds at least the header's fields before its order table.
std::uint16_t PatternCount(const std::vector<std::uint8_t>& module) {
  constexpr std::size_t at = offsetof(slimtune::xm::XmHeader, PatternCount);
  if (module.size() < at + 2) std::abort();
  return static_cast<std::uint16_t>(module[at] | module[at + 1] << 8);
}

#ifdef SLIMTUNE_FUZZ_OPENMPT
bool OpenMptLoads(const std::vector<std::uint8_t>& module) {
  // Loading alone: no scan of the song for its length and subsongs, which can take long.
  static const std::map<std::string, std::string> ctls = {{"load.skip_subsongs_init", "1"}};
  std::ostringstream log;
  try {
    openmpt::module loaded(module, log, ctls);
    return true;
  } catch (const openmpt::exception&) {
    return false;
  }
}

// libopenmpt refuses a file shorter than SongLength order bytes plus four bytes a pattern and
// an instrument after the first 80. A module whose header holds its whole order list always
// has that much; one whose SongLength claims more entries than its header holds (above 256,
// or a short header) was loaded only because bytes the optimiser drops made it long enough.
bool HoldsItsOrderList(const std::vector<std::uint8_t>& module) {
  using slimtune::xm::XmHeader;
  auto le = [&module](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | module[at + i];
    return value;
  };
  std::uint32_t header_size = le(offsetof(XmHeader, HeaderSize), 4);
  if (header_size < 20) header_size = 276;  // as the loader reads it
  const std::uint32_t stored = std::min<std::uint32_t>(256, header_size - 20);
  return le(offsetof(XmHeader, SongLength), 2) <= stored;
}
#endif

void Check(const std::vector<std::uint8_t>& module, const Switches& switches) {
  const bool defaults = switches == Switches{};
  const Optimised first =
      Optimise(module, switches, kHeapBudget, nullptr, slimtune::testing::Rewrite::kForced);
  if (!Documented(first.status)) Fail("undocumented status", switches, first.status);
  if (defaults) {
    // Half the heap the run took: it runs out of memory at some allocation, which depends on
    // the module, and must then end with status 100, whatever stage it is in.
    const std::size_t used = kHeapBudget - static_cast<std::size_t>(first.heap->FreeBytes());
    const Optimised starved = Optimise(module, switches, used / 2);
    if (starved.status != slimtune::kOutOfMemoryStatus) {
      Fail("running out of memory ends with another status", switches, starved.status);
    }
  }
  // Also where it stops: a layout in doubt is refused at the first byte that differs.
  const Optimised kept = Optimise(module, switches, kHeapBudget);
  if (kept.status != first.status) Fail("the program's way ends otherwise", switches, kept.status);
  if (first.status != 0) return;

  const std::vector<std::uint8_t>& output = first.output;
  if (output.size() > module.size()) Fail("the optimised module is larger", switches, 0);
  if (switches == slimtune::testing::kNothing && output != module) {
    Fail("with nothing to drop, the module written differs", switches, 0);
  }
  if (kept.unchanged != (output == module)) Fail("the program's verdict is not the rewrite's", switches, 0);
  if (kept.output != output) Fail("the program's new file is not the rewrite", switches, 0);

  const Optimised second = Optimise(output, switches, kHeapBudget);
  if (PatternCount(output) == 0) {
    // No played pattern survives: the module written holds none, and the loader refuses it.
    if (second.status != static_cast<int>(FormatError::kNoPatterns)) {
      Fail("a module without patterns loads", switches, second.status);
    }
    return;
  }
  if (second.status != 0) Fail("the optimised module does not load", switches, second.status);
  if (second.output != output) Fail("optimising twice changes the module again", switches, 0);

#ifdef SLIMTUNE_FUZZ_OPENMPT
  if (defaults && HoldsItsOrderList(module) && OpenMptLoads(module) && !OpenMptLoads(output)) {
    Fail("libopenmpt loads the module but not the optimised one", switches, 0);
  }
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> module(data, data + size);
  // The switches as they are by default, then the combination that the last byte names: its
  // three low bits are the three switches, and the byte stays part of the module. Every
  // combination on every input would take three times as long, for what the mutations of the
  // last byte reach anyway.
  Check(module, Switches{});
  if (size == 0) return 0;
  Switches named;
  named.remove_patterns = data[size - 1] & 1;
  named.remove_samples = data[size - 1] & 2;
  named.clip_loops = data[size - 1] & 4;
  if (!(named == Switches{})) Check(module, named);
  return 0;
}
