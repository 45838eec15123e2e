#include "xm/layouts.h"
#include "xm/passes.h"

namespace slimtune::xm {

void PrunePatterns(ModuleTables& tables, const Switches& switches, Figures& figures, Progress& progress) {
  const XmHeader& in = *tables.InHeader;
  XmHeader& out = *tables.OutHeader;
  const int positions = tables.SongPositions();

  // FastTracker 2 plays pattern 0 for a song of length 0, and libopenmpt does so for the
  // modules that trackers of its kind wrote; libxmp plays nothing. Whatever patterns go, one of
  // them would hear another song.
  if (positions == 0) NoteLayout(tables, switches, progress, FormatError::kEmptySong);
  if (switches.remove_patterns) {
    // Order entries name patterns by byte; a number without a loaded pattern marks nothing.
    for (int p = 0; p < positions; ++p) {
      const std::uint8_t number = in.OrderTable[p];
      if (number < tables.pattern_count) tables.patterns[number].used = true;
    }
  } else {
    for (std::uint32_t k = 0; k < tables.pattern_count; ++k) tables.patterns[k].used = true;
  }

  std::uint32_t survivors = 0;
  for (std::uint32_t k = 0; k < tables.pattern_count; ++k) {
    const PatternEntry& pattern = tables.patterns[k];
    if (!pattern.used) continue;
    // Compare against InHeader, write into OutHeader: a new number is never taken for an old one.
    for (int p = 0; p < positions; ++p) {
      if (in.OrderTable[p] == k) out.OrderTable[p] = static_cast<std::uint8_t>(survivors);
    }
    ++survivors;
    figures.at(Row::kAfter, Column::kPatterns) = survivors;
    figures.at(Row::kAfter, Column::kPatternData) += pattern.header->PackedSize.get();
    progress.FiguresChanged(figures);
  }
  // An entry at or past the pattern count names no stored pattern. Players differ on such
  // entries: libxmp plays one equal to the count as a blank 64-row pattern and skips those
  // beyond it, so each keeps its distance from the count, which drops by the removed patterns.
  if (tables.pattern_count <= 0xFF) {
    const std::uint32_t removed = tables.pattern_count - survivors;
    for (int p = 0; p < positions; ++p) {
      const std::uint8_t number = in.OrderTable[p];
      if (number >= tables.pattern_count) out.OrderTable[p] = static_cast<std::uint8_t>(number - removed);
    }
  }
  out.PatternCount.set(static_cast<std::uint16_t>(survivors));
  figures.at(Row::kAfter, Column::kPatterns) = survivors;
  progress.FiguresChanged(figures);
}

}  // namespace slimtune::xm
