// What --help shows: the switches and options as one table, which the man page's option list
// and the bash completion are checked against (help_test.cc), and the help text made from it.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace slimtune::driver {

struct HelpEntry {
  enum class Kind { kSwitch, kOption };
  Kind kind;
  std::string_view name;    // "-NP", "--jobs=", "--help"
  std::string_view value;   // what follows the name ("N", "DIR|FILE"), or empty
  std::string_view others;  // the other spellings of the same request ("-h, -?"), or empty
  std::string_view text;    // one line, as --help shows it
  bool alone = false;       // asks for no run, given as the only parameter
};

// Every switch and option the program takes, switches first, in the man page's order.
std::span<const HelpEntry> HelpEntries();

// An entry as the man page's option list names it: "--jobs=N", "--help, -h, -?".
std::string HelpTag(const HelpEntry& entry);

// The text of --help, lines of at most 80 columns, naming `doc_file` as where the full text is.
std::string HelpText(std::string_view doc_file);

}  // namespace slimtune::driver
