// Runs the loader, the three passes and the writer on whatever bytes libFuzzer makes up, with
// every combination of the switches, and checks what must hold for any input:
// - the run ends with one of the statuses a module held in memory can cause;
// - a module it writes is never larger than the one it read;
// - with nothing to drop or clip, the module written is the module read, byte for byte;
// - a module it writes loads again, and optimising it again changes nothing;
// - (with libopenmpt) a module that libopenmpt loads still loads once it is optimised.
// The sanitizers catch reads and writes outside a record or a table; libFuzzer's -timeout and
// -rss_limit_mb catch hangs and unbounded allocation, and the run's heap has a small budget.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/fatal_error.h"
#include "testing/optimise.h"
#include "xm/records.h"

#ifdef SLIMTUNE_FUZZ_OPENMPT
#include <libopenmpt/libopenmpt.hpp>

#include <map>
#include <sstream>
#include <string>
#endif

namespace {

using slimtune::ErrorCode;
using slimtune::testing::Optimise;
using slimtune::testing::Optimised;
using slimtune::testing::Switches;

// Large enough for every module of the corpus, small enough that a module claiming huge
// patterns runs out of it: that has to end the run with status 100, not take more memory.
constexpr std::size_t kHeapBudget = std::size_t{8} << 20;

// What ends a run on a module in memory. Writes to memory never fail, so the write errors
// cannot happen; reading a record beyond what the loader saw can't either, but the codes of
// the copies the writer makes from the module are listed all the same.
bool Documented(int status) {
  switch (status) {
    case 0:
    case static_cast<int>(ErrorCode::kReadHeader):
    case static_cast<int>(ErrorCode::kNotXm):
    case static_cast<int>(ErrorCode::kNoPatterns):
    case static_cast<int>(ErrorCode::kReadPattern):
    case static_cast<int>(ErrorCode::kNoInstruments):
    case static_cast<int>(ErrorCode::kReadInstrument):
    case static_cast<int>(ErrorCode::kReadSampleData):
    case static_cast<int>(ErrorCode::kReadSampleHeader):
    case static_cast<int>(ErrorCode::kUnsupportedVersion):
    case slimtune::kOutOfMemoryStatus:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void Fail(const char* what, const Switches& switches, int status) {
  std::fprintf(stderr, "optimise_fuzz: %s (remove_patterns %d, remove_samples %d, clip_loops %d; status %d)\n",
               what, switches.remove_patterns, switches.remove_samples, switches.clip_loops, status);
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
#endif

void Check(const std::vector<std::uint8_t>& module, const Switches& switches) {
  const Optimised first = Optimise(module, switches, kHeapBudget);
  if (!Documented(first.status)) Fail("undocumented status", switches, first.status);
  if (first.status != 0) return;

  const std::vector<std::uint8_t>& output = first.output;
  if (output.size() > module.size()) Fail("the optimised module is larger", switches, 0);
  const bool nothing = !switches.remove_patterns && !switches.remove_samples && !switches.clip_loops;
  if (nothing && output != module) Fail("with nothing to drop, the module written differs", switches, 0);

  const Optimised second = Optimise(output, switches, kHeapBudget);
  if (PatternCount(output) == 0) {
    // No played pattern survives: the module written holds none, and the loader refuses it.
    if (second.status != static_cast<int>(ErrorCode::kNoPatterns)) {
      Fail("a module without patterns loads", switches, second.status);
    }
    return;
  }
  if (second.status != 0) Fail("the optimised module does not load", switches, second.status);
  if (second.output != output) Fail("optimising twice changes the module again", switches, 0);

#ifdef SLIMTUNE_FUZZ_OPENMPT
  if (switches.remove_patterns && switches.remove_samples && switches.clip_loops && OpenMptLoads(module) &&
      !OpenMptLoads(output)) {
    Fail("libopenmpt loads the module but not the optimised one", switches, 0);
  }
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> module(data, data + size);
  for (int combination = 0; combination < 8; ++combination) {
    Switches switches;
    switches.remove_patterns = combination & 1;
    switches.remove_samples = combination & 2;
    switches.clip_loops = combination & 4;
    Check(module, switches);
  }
  return 0;
}
