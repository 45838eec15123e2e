/*
 * Supplies the driver's fixed texts: failure messages by number, the usage screen, the
 * out-of-memory line and signal names. The lookups hand out views of string literals, so their
 * results stay valid for the whole run and cost no allocation. The out-of-memory line is assembled
 * in the object's own buffer, and its view lasts only as long as that object.
 */
#include "driver/messages.h"

#include <csignal>

namespace slimtune::driver {

std::string_view ErrorMessage(int code) {
  switch (code) {
    case 0: return "No XM files found !";
    case 2: return "Can't open xmfile";
    case 3: return "Can't create tempfile";
    case 4: return "Can't read XM header";
    case 5: return "This file is not an XM file";
    case 6: return "No patterns found";
    case 7: return "Can't read pattern";
    case 8: return "No instruments found";
    case 9: return "Can't read instrument";
    case 10: return "Can't write XM header";
    case 11: return "Can't write XM pattern header";
    case 12: return "Can't write XM pattern";
    case 14: return "Can't write instrument header";
    case 15: return "Can't write instrument patch";
    case 16: return "Can't write sample header";
    case 17: return "Can't read sample data";
    case 18: return "Can't write sample data";
    case 20: return "Can't read sample header";
    case 21: return "Can't make backup file";
    case 22: return "Can't rename optimized file";
    case 23: return "Can't erase original xmfile file";
    case 24: return "Unsupported XM version";
    case 25: return "Another run is working in this folder";
    case 26: return "Can't read directory";
    case 27: return "Backup name too long";
    case 28: return "XM header size below minimum";
    case 29: return "Song longer than its order table";
    case 30: return "Song length is 0 (use -NP)";
    case 31: return "Pattern header too short";
    case 32: return "Instrument header too short";
    case 33: return "Sample headers longer than 40 bytes";
    case 34: return "Can't keep owner and permissions";
    // Codes 1 (the usage error), 13 and 19 have no case above and end here too.
    default: return "Can 't find error text, programmer is a jerk!";
  }
}

void WriteUsage(console::Screen& screen) {
  using console::kLightBlue;
  using console::kLightRed;
  screen.GotoXY(1, screen.WhereY());
  // The first line is matched whole, line ends included, by main_test.cc, so a change to its
  // wording has to be made there as well.
  for (std::string_view line : {
           "USAGE : SLIMTUNE.EXE xmfilename [-NP] [-NS] [-NSL] [-NB]",
           "",
           "-NP  Do NOT remove unused patterns",
           "-NS  Do NOT remove unused samples",
           "-NSL Do NOT clip at end of sampleloops",
           "-NB  Do NOT make any backup files",
           "",
           "Wildcards are allowed in the xmfilename.",
           "Like : SLIMTUNE.EXE jz-*.xm",
       }) {
    screen.Write(line);
    screen.NewLine();
  }
  // A fixed place, column 18 of row 19, wherever the list ended. The nine lines above fill rows 10
  // to 18 when they start on row 10; started one row lower, the last of them would share this row.
  screen.GotoXY(18, 19);
  screen.TextColor(kLightRed);
  screen.Write("See the file ");
  screen.TextColor(kLightBlue);
  screen.Write("SLIMTUNE.TXT ");
  screen.TextColor(kLightRed);
  screen.Write("for more detailes.");
  screen.NewLine();
  screen.NewLine();
}

OutOfMemoryMessage::OutOfMemoryMessage(std::size_t size) {
  const auto append = [this](std::string_view part) {
    // Neither copy nor FormatInt is given the buffer's size, so the parts must fit by their
    // lengths: 26 characters, at most 20 for the number, then 43, which makes 89 of 128. No
    // terminating NUL is added; length_ alone marks the end.
    part.copy(text_ + length_, part.size());
    length_ += part.size();
  };
  append("   ERROR : Can't allocate ");
  length_ += static_cast<std::size_t>(console::Screen::FormatInt(static_cast<long long>(size), 0, text_ + length_));
  append(" bytes. Not enough memory. Halting program.");
}

std::string_view SignalName(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    // SIGHUP and SIGQUIT come from POSIX, not from standard C++.
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "a signal";
  }
}

}  // namespace slimtune::driver
