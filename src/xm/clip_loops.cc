#include "xm/passes.h"

namespace slimtune::xm {
namespace {

// Whether the data after the loop end can go without changing how the sample plays.
bool Clippable(const SampleEntry& sample) {
  const SampleHeader& header = *sample.header;
  if ((header.SampleType & kLoopTypeMask) == 0) return false;
  // Players treat a loop of length 0 as no loop: the sample plays to its end.
  if (header.LoopLength.get() == 0) return false;
  // ADPCM data is not stored byte per byte, and stereo data holds the left half then the
  // right half: the loop end is no place to cut either.
  if (sample.adpcm() || (header.SampleType & kStereo)) return false;
  const std::uint64_t loop_end = std::uint64_t{header.LoopStart.get()} + header.LoopLength.get();
  // A loop that ends beyond the data is left alone.
  return loop_end <= header.SampleLength.get();
}

}  // namespace

void ClipSampleLoops(ModuleTables& tables, bool clip_loops, Figures& figures, Progress& progress) {
  std::int64_t& after = figures.at(Row::kAfter, Column::kSampleData);
  for (std::uint32_t i = 1; i <= tables.instrument_count; ++i) {
    InstrumentEntry& instrument = *tables.instrument(static_cast<int>(i));
    for (int s = 1; s <= instrument.sample_count(); ++s) {
      SampleEntry& sample = instrument.sample(s);
      if (!sample.used) continue;
      if (clip_loops) {
        SampleHeader& header = *sample.header;
        if (Clippable(sample)) header.SampleLength.set(header.LoopStart.get() + header.LoopLength.get());
        progress.FiguresChanged(figures);
      }
      after += static_cast<std::int64_t>(sample.StoredSize());
    }
  }
  progress.FiguresChanged(figures);
}

}  // namespace slimtune::xm
