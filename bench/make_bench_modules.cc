// Writes the generated modules of the benchmark.
//
//   make_bench_modules big <dir> <count> <megabytes>   count modules BIG01.XM, BIG02.XM, ...
//   make_bench_modules huge <dir> <megabytes>          one module HUGE.XM
//   make_bench_modules tiny <dir> <count>              count modules T000001.XM, ... of about 1 KB
//
// Every module plays all of its instruments from one pattern; a second pattern is never
// played. Each instrument has one looped 16-bit sample whose data after the loop end is as
// long as the loop itself, so an optimised module keeps a little over half its sample data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testing/xm_builder.h"

namespace {

using namespace slimtune::testing;

constexpr int kChannels = 8;
constexpr std::uint32_t kLoopStartFrames = 4096;
constexpr double kPeriodFrames = 100.0;

// Frames of one 16-bit sample whose loop and tail are equally long.
std::uint32_t FramesFor(std::uint64_t bytes) {
  const std::uint64_t frames = bytes / 2;
  const std::uint64_t rest = frames > kLoopStartFrames ? frames - kLoopStartFrames : 2;
  return static_cast<std::uint32_t>(kLoopStartFrames + rest / 2 * 2);
}

// Samples are the bulk of the work here; waves of the same shape and length are made once.
const Sample& CachedSample(Wave wave, std::uint32_t frames) {
  static std::map<std::pair<int, std::uint32_t>, Sample> cache;
  const auto key = std::make_pair(static_cast<int>(wave), frames);
  auto found = cache.find(key);
  if (found == cache.end()) {
    const std::uint32_t loop_frames = (frames - kLoopStartFrames) / 2;
    Sample sample = MakeSample(wave, frames, kPeriodFrames, true, kLoopStartFrames, loop_frames);
    found = cache.emplace(key, std::move(sample)).first;
  }
  return found->second;
}

Module BenchModule(int number, int instruments, std::uint64_t sample_bytes) {
  static const Wave kWaves[] = {Wave::kSine, Wave::kSquare, Wave::kSaw, Wave::kTriangle};
  Module m;
  m.name = "bench module " + std::to_string(number);
  m.channels = kChannels;
  m.orders = {0, 0};

  std::vector<Cell> cells;
  for (int i = 0; i < instruments; ++i) {
    Instrument instrument;
    instrument.name = "instrument " + std::to_string(i + 1);
    // Lengths differ a little between instruments and modules, as they do in real songs.
    const std::uint64_t bytes = sample_bytes + static_cast<std::uint64_t>((number * 7 + i * 3) % 11) * 4096;
    instrument.samples.push_back(CachedSample(kWaves[(number + i) % 4], FramesFor(bytes)));
    instrument.samples.back().name = "looped " + std::to_string(i + 1);
    instrument.MapNotes(1, 96, 0);
    m.instruments.push_back(std::move(instrument));

    Cell cell;
    cell.note = NoteNumber("C-4");
    cell.instrument = static_cast<std::uint8_t>(i + 1);
    cells.push_back(cell);
  }
  m.patterns.push_back(Pattern::FromCells(64, kChannels, cells));
  // Never played: pattern pruning drops it.
  std::vector<Cell> unplayed(kChannels * 4);
  unplayed[0].note = NoteNumber("C-5");
  unplayed[0].instrument = 1;
  m.patterns.push_back(Pattern::FromCells(64, kChannels, unplayed));
  return m;
}

// One instrument with a short looped sample and a tail after the loop, one played and one
// unplayed pattern: every stage has a little to do.
Module TinyModule() {
  Module m;
  m.name = "tiny bench module";
  m.channels = 4;
  m.orders = {0};
  Instrument instrument;
  instrument.name = "tiny";
  instrument.samples.push_back(MakeSample(Wave::kSquare, 384, 32.0, true, 64, 128));
  instrument.MapNotes(1, 96, 0);
  m.instruments.push_back(std::move(instrument));
  Cell cell;
  cell.note = NoteNumber("C-4");
  cell.instrument = 1;
  m.patterns.push_back(Pattern::FromCells(16, 4, {cell}));
  std::vector<Cell> unplayed(4);
  unplayed[0] = cell;
  m.patterns.push_back(Pattern::FromCells(16, 4, unplayed));
  return m;
}

std::string ModuleName(const std::string& dir, const char* stem, int number) {
  char name[32];
  std::snprintf(name, sizeof name, number > 0 ? "%s%02d.XM" : "%s.XM", stem, number);
  return dir + "/" + name;
}

std::string TinyName(const std::string& dir, int number) {
  char name[32];
  std::snprintf(name, sizeof name, "T%06d.XM", number);
  return dir + "/" + name;
}

int Usage() {
  std::fprintf(stderr,
               "usage: make_bench_modules big <dir> <count> <megabytes>\n"
               "       make_bench_modules huge <dir> <megabytes>\n"
               "       make_bench_modules tiny <dir> <count>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 5 && std::string(argv[1]) == "big") {
      const int count = std::atoi(argv[3]);
      const std::uint64_t bytes = std::strtoull(argv[4], nullptr, 10) << 20;
      constexpr int kInstruments = 12;
      if (count <= 0 || bytes == 0) return Usage();
      for (int n = 1; n <= count; ++n) {
        WriteFile(ModuleName(argv[2], "BIG", n), Build(BenchModule(n, kInstruments, bytes / kInstruments)));
      }
      return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "huge") {
      const std::uint64_t bytes = std::strtoull(argv[3], nullptr, 10) << 20;
      constexpr int kInstruments = 16;
      if (bytes == 0) return Usage();
      WriteFile(ModuleName(argv[2], "HUGE", 0), Build(BenchModule(0, kInstruments, bytes / kInstruments)));
      return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "tiny") {
      // The same module every time: the file system's work per module is what is measured.
      const int count = std::atoi(argv[3]);
      if (count <= 0) return Usage();
      const auto bytes = Build(TinyModule());
      for (int n = 1; n <= count; ++n) WriteFile(TinyName(argv[2], n), bytes);
      return 0;
    }
    return Usage();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_bench_modules: %s\n", e.what());
    return 1;
  }
}
