/*
 * Works out what each module saved and adds it to a total that outlives the per-file reset.
 */
#include "xm/figures.h"

namespace slimtune::xm {

void Figures::ResetPerFile() {
  // Clears only rows declared before kTotalSaved, so the enum's order matters.
  for (int row = 0; row < static_cast<int>(Row::kTotalSaved); ++row) {
    for (std::int64_t& value : values[row]) value = 0;
  }
}

void Figures::Finish() {
  for (int column = 0; column < kFigureColumns; ++column) {
    const auto c = static_cast<Column>(column);
    at(Row::kSaved, c) = at(Row::kBefore, c) - at(Row::kAfter, c);
  }
  for (int column = 0; column < kFigureColumns; ++column) {
    const auto c = static_cast<Column>(column);
    // Adds on every call: finishing 100 and 80 twice totals 40, not 20.
    at(Row::kTotalSaved, c) += at(Row::kSaved, c);
  }
}

}  // namespace slimtune::xm
