// The figures of the statistics grid: BEFORE, AFTER, SAVED and TOTAL SAVED by six columns.
// The loader fills BEFORE, the passes and the job AFTER; the rest is arithmetic.
#pragma once

#include <cstdint>

namespace slimtune::xm {

enum class Row { kBefore, kAfter, kSaved, kTotalSaved };
enum class Column { kPatterns, kInstruments, kSamples, kPatternData, kSampleData, kFileSize };

inline constexpr int kFigureRows = 4;
inline constexpr int kFigureColumns = 6;

struct Figures {
  // 64-bit, so that sizes of modules above 2 GB stay right.
  std::int64_t& at(Row row, Column column) { return values[static_cast<int>(row)][static_cast<int>(column)]; }
  std::int64_t at(Row row, Column column) const {
    return values[static_cast<int>(row)][static_cast<int>(column)];
  }
  // Zeroes Before, After and Saved; TotalSaved runs on for the whole run.
  void ResetPerFile();
  // Saved := Before - After, then TotalSaved += Saved.
  void Finish();

  std::int64_t values[kFigureRows][kFigureColumns] = {};
};

}  // namespace slimtune::xm
