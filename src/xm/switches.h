// The switches of a run: every step is on unless the command line turns it off. The stages
// read the first three; whether the module's old version is kept is the driver's affair.
#pragma once

namespace slimtune::xm {

struct Switches {
  bool remove_patterns = true;  // off with -NP
  bool remove_samples = true;   // off with -NS, and with -NSL
  bool clip_loops = true;       // off with -NSL
  bool make_backups = true;     // off with -NB

  bool operator==(const Switches&) const = default;
};

}  // namespace slimtune::xm
