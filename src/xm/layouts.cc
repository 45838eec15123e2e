#include "xm/layouts.h"

namespace slimtune::xm {
namespace {

// The changes that a player reading the layout otherwise than the program can hear. A change
// it cannot hear is one whose bytes the writer copies as they were read wherever the layout
// lies, or one that does not depend on what the layout holds.
struct LayoutReach {
  FormatError layout;
  bool patterns;  // dropping and renumbering patterns (off with -NP)
  bool samples;   // dropping samples (off with -NS)
  bool loops;     // clipping loops (off with -NSL)
};

constexpr LayoutReach kReaches[] = {
    // libopenmpt takes the size literally and reads the patterns from inside the header, so
    // every record after it lies elsewhere for it (libxmp refuses the file).
    {FormatError::kHeaderSizeBelowMinimum, true, true, true},
    // libopenmpt reads the song positions that the header does not store from the bytes after
    // it, as many as the song is long: patterns, instruments and samples. Whatever changes
    // there changes its song.
    {FormatError::kSongBeyondOrderTable, true, true, true},
    // FastTracker 2 and libopenmpt play pattern 0, libxmp nothing; the samples kept are those
    // of every pattern, whichever one plays.
    {FormatError::kEmptySong, true, false, false},
    // Players take the length literally and read everything after it a few bytes early.
    {FormatError::kPatternHeaderTooShort, true, true, true},
    // Players take the size literally and find the next instrument inside this one (libxmp
    // refuses one with samples). The instruments are written as they were read when only
    // patterns go.
    {FormatError::kInstrumentHeaderTooShort, false, true, true},
    // Players read 40 bytes of every sample header whatever the field says, so they find the
    // later headers and the data of the instrument elsewhere. Written as read when only
    // patterns go.
    {FormatError::kLongSampleHeaders, false, true, true},
};

}  // namespace

bool ChangeDependsOnLayout(FormatError layout, const Switches& switches) {
  for (const LayoutReach& reach : kReaches) {
    if (reach.layout != layout) continue;
    return (reach.patterns && switches.remove_patterns) || (reach.samples && switches.remove_samples) ||
           (reach.loops && switches.clip_loops);
  }
  return false;
}

void NoteLayout(ModuleTables& tables, const Switches& switches, Progress& progress, FormatError layout) {
  if (tables.doubtful_layout || !ChangeDependsOnLayout(layout, switches)) return;
  tables.doubtful_layout = layout;
  progress.LayoutInDoubt(layout);
}

std::optional<FormatError> LayoutRefusal(const ModuleTables& tables, const FatalError& failure) {
  if (failure.kind() != FatalError::Kind::kError) return std::nullopt;
  return tables.doubtful_layout;
}

}  // namespace slimtune::xm
