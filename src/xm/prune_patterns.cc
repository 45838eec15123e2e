#include "xm/passes.h"

namespace slimtune::xm {

void PrunePatterns(ModuleTables& tables, bool remove_patterns, Figures& figures, Progress& progress) {
  const XmHeader& in = *tables.InHeader;
  XmHeader& out = *tables.OutHeader;
  const int positions = tables.SongPositions();

  if (remove_patterns) {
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
  out.PatternCount.set(static_cast<std::uint16_t>(survivors));
  figures.at(Row::kAfter, Column::kPatterns) = survivors;
  progress.FiguresChanged(figures);
}

}  // namespace slimtune::xm
