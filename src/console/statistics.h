// The statistics grid on the panel: BEFORE, AFTER, SAVED, TOTAL SAVED by six columns, drawn
// from the figures it is given.
#pragma once

#include <cstdint>

#include "console/screen.h"
#include "xm/figures.h"

namespace slimtune::console {

class Statistics {
 public:
  explicit Statistics(Screen& screen) : screen_(screen) {}

  // Draws all 24 values in the current colours into the panel's interior (the current window).
  void Refresh(const xm::Figures& figures);
  // Whether every value fits its width: then a redraw touches the grid's own cells only, and
  // leaves the cursor where the last value ends whatever the values.
  static bool Fits(const xm::Figures& figures);
  // Whether a redraw of `later` writes the very cells a redraw of `earlier` writes, each value's
  // text as long as the other's (or both no wider than their column): then `earlier` drawn and
  // `later` over it leave what `later` alone leaves, even where values run into their
  // neighbours, as a TOTAL SAVED of more than 9,999,999 bytes does.
  static bool SameCells(const xm::Figures& earlier, const xm::Figures& later);

  // For a panel drawn before (by a worker of the run, --jobs) whose TOTAL SAVED has grown
  // since. Whether the current window shows a grid: each field of TOTAL SAVED ends in a digit,
  // where the panel of a folder's listing, or a module's before its first figures, shows none.
  bool ShowsTotals() const;
  // Draws the TOTAL SAVED row alone, as Refresh draws it last, each value in the colours its
  // field shows now.
  void RefreshTotals(const xm::Figures& figures);

 private:
  bool RedrawChangedOnly(const xm::Figures& figures);

  Screen& screen_;

  // The grid as last drawn. The stages redraw it after every change, over a hundred times a
  // module; while nothing else has touched the grid's rows or the window since, rewriting
  // only the values that changed (and putting the cursor where the last value ended) leaves
  // the same screen.
  std::int64_t drawn_[xm::kFigureRows][xm::kFigureColumns] = {};
  bool drawn_fits_ = false;           // every drawn value kept within its width
  std::uint64_t drawn_revision_ = 0;  // the screen's revision when the grid was last drawn
  std::uint8_t drawn_attribute_ = 0;
  int end_x_ = 0, end_y_ = 0;  // where the cursor stood after the last value
};

}  // namespace slimtune::console
