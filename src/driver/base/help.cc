/*
 * Keeps the switches and options in one constant table and writes it out in two forms. HelpText
 * goes through the table twice, once for each kind, and sets the entries between fixed paragraphs,
 * with AppendEntry laying out the columns; HelpTag gives the form the man page uses. The order in
 * the table is therefore the order within each section of the help.
 */
#include "driver/base/help.h"

#include <array>

namespace slimtune::driver {
namespace {

using Kind = HelpEntry::Kind;

// A long option that takes a value keeps its "=" in the name, so that name and value simply join:
// "--jobs=" and "N" give "--jobs=N". The last field is set only for the entries that are given
// alone.
constexpr std::array kEntries = {
    HelpEntry{Kind::kSwitch, "-NP", "", "", "do not remove unused patterns"},
    HelpEntry{Kind::kSwitch, "-NS", "", "", "do not remove unused samples"},
    HelpEntry{Kind::kSwitch, "-NSL", "", "", "do not clip sample data at loop ends (implies -NS)"},
    HelpEntry{Kind::kSwitch, "-NB", "", "", "do not make backup files"},
    HelpEntry{Kind::kOption, "--dry-run", "", "", "read and optimise every module, and write nothing"},
    HelpEntry{Kind::kOption, "--recursive", "", "-r", "a folder stands for its modules and those below it"},
    HelpEntry{Kind::kOption, "--keep-going", "", "-k", "leave a module that can't be optimised, and go on"},
    HelpEntry{Kind::kOption, "--output=", "DIR|FILE", "-o", "write the modules there, leave the originals"},
    HelpEntry{Kind::kOption, "--quiet", "", "-q", "no screen; standard error has only the failures"},
    HelpEntry{Kind::kOption, "--json", "", "", "no screen; a JSON line per module on standard output"},
    HelpEntry{Kind::kOption, "--jobs=", "N", "-j", "up to N folders at once (1 to 256, default 1)"},
    HelpEntry{Kind::kOption, "--help", "", "-h, -?", "show this help and end (given alone)", true},
    HelpEntry{Kind::kOption, "--version", "", "-V", "show the version line and end (given alone)", true},
};

// Where the entries' texts start, as in GNU tools' help.
constexpr std::size_t kTextColumn = 26;

// For "--help" the names come to "  -h, -?, --help", 16 characters, so 10 spaces follow before the
// text.
void AppendEntry(std::string& text, const HelpEntry& entry) {
  // Long options line up after the short forms' column, as in GNU tools' help.
  std::string names = entry.kind == Kind::kOption && entry.others.empty() ? "      " : "  ";
  // One short form makes a prefix such as "  -k, ", six characters wide like the blank one, so
  // "--json" starts right under "--quiet".
  if (!entry.others.empty()) names.append(entry.others).append(", ");
  names.append(entry.name).append(entry.value);
  text.append(names);
  // At least two spaces must part the names from the text, so 24 characters is the most that fits
  // on one line. Longer names get a line of their own, and the text goes below them at the same
  // column. This also keeps the unsigned subtraction below from wrapping round.
  if (names.size() + 2 > kTextColumn) {
    text.append("\n");
    // The names are already in `text`; emptying the copy only makes the padding count from the
    // start of the new line.
    names.clear();
  }
  text.append(kTextColumn - names.size(), ' ').append(entry.text).append("\n");
}

}  // namespace

// The span points into the constant table, so it stays valid for the whole run.
std::span<const HelpEntry> HelpEntries() { return kEntries; }

// The name comes first here and the short forms after it, "--jobs=N, -j", the reverse of the order
// in a help line.
std::string HelpTag(const HelpEntry& entry) {
  std::string tag = std::string(entry.name).append(entry.value);
  if (!entry.others.empty()) tag.append(", ").append(entry.others);
  return tag;
}

std::string HelpText(std::string_view doc_file) {
  std::string text =
      "Usage: slimtune XMFILE [SWITCH]...\n"
      "  or:  slimtune [OPTION|SWITCH]... INPUT... [OPTION|SWITCH]...\n"
      "Make XM music modules smaller while the song plays the same: each module\n"
      "matching XMFILE is rewritten in its place, its original kept as NAME.BAK.\n"
      "The name part may hold * and ? (letter case ignored); quote the pattern\n"
      "(slimtune 'music/*.xm'), so that slimtune matches it itself.\n"
      "\n"
      "Switches, before or after the inputs (any letter case, / for -):\n";
  for (const HelpEntry& entry : kEntries) {
    if (entry.kind == Kind::kSwitch) AppendEntry(text, entry);
  }
  text.append("\nOptions, anywhere, spelt exactly (-j N or -jN, -o DIR, --output DIR too):\n");
  for (const HelpEntry& entry : kEntries) {
    if (entry.kind == Kind::kOption) AppendEntry(text, entry);
  }
  text.append(
      "\n"
      "Exit status:\n"
      "  0        every module done, or none matched\n"
      "  1        a command line that can't be read (the usage text)\n"
      "  50       --keep-going left modules or folders as they were\n"
      "  2-40     the failure's number (every one is in SLIMTUNE.TXT)\n"
      "  100      out of memory\n"
      "  128+N    stopped by signal N\n"
      "  255      an internal failure\n"
      "\n"
      "Full documentation: man slimtune, and\n"
      "  ");
  // The path is not wrapped: after the two spaces of indent, the line keeps to 80 columns only if
  // the path has at most 78 characters.
  text.append(doc_file).append("\n");
  return text;
}

}  // namespace slimtune::driver
