// The statistics grid: BEFORE, AFTER, SAVED, TOTAL SAVED by six columns.
#pragma once

#include <cstdint>

#include "console/screen.h"

namespace slimtune::console {

enum class Row { kBefore, kAfter, kSaved, kTotalSaved };
enum class Column { kPatterns, kInstruments, kSamples, kPatternData, kSampleData, kFileSize };

inline constexpr int kStatisticsRows = 4;
inline constexpr int kStatisticsColumns = 6;

class Statistics {
 public:
  explicit Statistics(Screen& screen) : screen_(screen) {}

  // 64-bit, so that sizes of modules above 2 GB stay right.
  std::int64_t& at(Row row, Column column) {
    return counters_[static_cast<int>(row)][static_cast<int>(column)];
  }
  std::int64_t at(Row row, Column column) const {
    return counters_[static_cast<int>(row)][static_cast<int>(column)];
  }
  // Zeroes Before, After and Saved; TotalSaved runs on for the whole run.
  void ResetPerFile();
  // finish: Saved := Before - After and TotalSaved += Saved first. Then draws all 24 values
  // in the current colours into the panel's interior (the current window).
  void Refresh(bool finish);

 private:
  bool RedrawChangedOnly();

  Screen& screen_;
  std::int64_t counters_[kStatisticsRows][kStatisticsColumns] = {};

  // The grid as last drawn. The stages redraw it after every change, over a hundred times a
  // module; while nothing else has touched the grid's rows or the window since, rewriting
  // only the values that changed (and putting the cursor where the last value ended) leaves
  // the same screen.
  std::int64_t drawn_[kStatisticsRows][kStatisticsColumns] = {};
  bool drawn_fits_ = false;  // every drawn value kept within its width
  std::uint64_t drawn_revision_ = 0;  // the screen's revision when the grid was last drawn
  std::uint8_t drawn_attribute_ = 0;
  int end_x_ = 0, end_y_ = 0;  // where the cursor stood after the last value
};

}  // namespace slimtune::console
