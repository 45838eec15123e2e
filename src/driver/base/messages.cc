/*
 * Turns an error into words: the table kTexts is built at compile time from two switches, one for
 * each layer's errors, and ErrorMessage reads it by number. Static assertions check the table, so
 * a clash of numbers or a repeated text stops the compilation and not a run. ErrorLine lays out
 * the whole line once in its own buffer and remembers where the message starts and where the
 * screen's part ends; its accessors only cut views from that. WriteUsage goes on from the line of
 * a usage error, whose message is left empty for it.
 */
#include "driver/base/messages.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>

#include "driver/base/run_error.h"
#include "xm/format_error.h"

namespace slimtune::driver {
namespace {

constexpr std::string_view kDefaultText = "Can 't find error text, programmer is a jerk!";

// The texts by error, a switch for each layer's errors. Each switch names every error of its
// layer: the compiler refuses one left out (an error here whatever the build's warnings say),
// so that no error goes without its text. A number that is none of the layer's errors has no
// text there.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"

constexpr std::optional<std::string_view> TextOf(RunError error) {
  // No default label here: with one, -Wswitch would stay silent about an enumerator without a
  // case.
  switch (error) {
    case RunError::kNoFiles:
      return "No XM files found !";
    case RunError::kUsage:
      return kDefaultText;  // its message is the usage screen (WriteUsage)
    case RunError::kOpenXmFile:
      return "Can't open xmfile";
    case RunError::kCreateTempFile:
      return "Can't create tempfile";
    case RunError::kMakeBackup:
      return "Can't make backup file";
    case RunError::kRenameOptimized:
      return "Can't rename optimized file";
    case RunError::kEraseOriginal:
      return "Can't erase original xmfile file";
    case RunError::kFolderBusy:
      return "Another run is working in this folder";
    case RunError::kReadFolder:
      return "Can't read directory";
    case RunError::kBackupNameTooLong:
      return "Backup name too long";
    case RunError::kKeepAttributes:
      return "Can't keep owner and permissions";
    case RunError::kOpenOutput:
      return "Can't open output folder";
    case RunError::kOutputNotFolder:
      return "Output is not a folder";
    case RunError::kOutputNamesCollide:
      return "Output names collide";
    case RunError::kStartWorker:
      return "Can't start a worker";
    case RunError::kWorkerLost:
      return "A worker ended without its report";
    case RunError::kFolderChanged:
      return "Directory changed during the run";
  }
  // Reached by a number cast to the enum that names no enumerator. The empty result, unlike a
  // default text, lets kTexts try the other layer: 4 is empty here and "Can't read XM header" from
  // the overload below.
  return std::nullopt;
}

constexpr std::optional<std::string_view> TextOf(xm::FormatError error) {
  using xm::FormatError;
  switch (error) {
    case FormatError::kReadHeader:
      return "Can't read XM header";
    case FormatError::kNotXm:
      return "This file is not an XM file";
    case FormatError::kNoPatterns:
      return "No patterns found";
    case FormatError::kReadPattern:
      return "Can't read pattern";
    case FormatError::kNoInstruments:
      return "No instruments found";
    case FormatError::kReadInstrument:
      return "Can't read instrument";
    case FormatError::kWriteHeader:
      return "Can't write XM header";
    case FormatError::kWritePatternHeader:
      return "Can't write XM pattern header";
    case FormatError::kWritePattern:
      return "Can't write XM pattern";
    case FormatError::kWriteInstrumentHeader:
      return "Can't write instrument header";
    case FormatError::kWriteInstrumentPatch:
      return "Can't write instrument patch";
    case FormatError::kWriteSampleHeader:
      return "Can't write sample header";
    case FormatError::kReadSampleData:
      return "Can't read sample data";
    case FormatError::kWriteSampleData:
      return "Can't write sample data";
    case FormatError::kReadSampleHeader:
      return "Can't read sample header";
    case FormatError::kUnsupportedVersion:
      return "Unsupported XM version";
    case FormatError::kHeaderSizeBelowMinimum:
      return "XM header size below minimum";
    case FormatError::kSongBeyondOrderTable:
      return "Song longer than its order table";
    case FormatError::kEmptySong:
      return "Song length is 0 (use -NP)";
    case FormatError::kPatternHeaderTooShort:
      return "Pattern header too short";
    case FormatError::kInstrumentHeaderTooShort:
      return "Instrument header too short";
    case FormatError::kLongSampleHeaders:
      return "Sample headers longer than 40 bytes";
  }
  return std::nullopt;
}

#pragma GCC diagnostic pop

// Every number an error can have: the exit statuses.
constexpr int kNumbers = 256;

// Empty when the number is no run error. 1 counts as one although its text is the default, so
// NoNumberHasTwoErrors guards that number too.
constexpr std::optional<std::string_view> RunText(int number) {
  return TextOf(static_cast<RunError>(number));
}
constexpr std::optional<std::string_view> FormatText(int number) {
  return TextOf(static_cast<xm::FormatError>(number));
}

// The texts indexed by number.
constexpr std::array<std::string_view, kNumbers> kTexts = [] {
  std::array<std::string_view, kNumbers> texts{};
  // The order of the two look-ups can't matter, since the assertion below leaves no number with a
  // text in both. A number with neither, such as 13, gets the default text, so no entry stays
  // empty.
  for (int n = 0; n < kNumbers; ++n) texts[n] = RunText(n).value_or(FormatText(n).value_or(kDefaultText));
  return texts;
}();

constexpr bool NoNumberHasTwoErrors() {
  for (int n = 0; n < kNumbers; ++n) {
    if (RunText(n) && FormatText(n)) return false;
  }
  return true;
}

// Every error but the usage error says what went wrong in words of its own.
constexpr bool EveryErrorHasATextOfItsOwn() {
  for (int n = 0; n < kNumbers; ++n) {
    if ((!RunText(n) && !FormatText(n)) || n == static_cast<int>(RunError::kUsage)) continue;
    const std::string_view text = kTexts[n];
    if (text.empty() || text == kDefaultText) return false;
    // Looking back at smaller numbers is enough, as each pair is met when n is the larger one.
    // Entries without an error can't match: they hold the default text, which the check above has
    // ruled out.
    for (int other = 0; other < n; ++other) {
      if (kTexts[other] == text) return false;
    }
  }
  return true;
}

static_assert(NoNumberHasTwoErrors(), "a number of a run error and of a format error");
static_assert(EveryErrorHasATextOfItsOwn(), "an error without a text of its own");
static_assert(!RunText(kOutOfMemoryStatus) && !FormatText(kOutOfMemoryStatus),
              "the status of a run out of memory taken by an error");

// The signal's name as the shell knows it ("SIGINT").
std::string_view SignalName(std::size_t signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "a signal";
  }
}

}  // namespace

std::string_view ErrorMessage(int code) {
  // The range is checked before the cast: -1 as a std::size_t would be a huge index.
  return code >= 0 && code < kNumbers ? kTexts[static_cast<std::size_t>(code)] : kDefaultText;
}

ErrorLine::ErrorLine(const FatalError& error) {
  Append("   ERROR ");
  switch (error.kind()) {
    case FatalError::Kind::kOutOfMemory:
      Append(": ");
      message_start_ = length_;
      Append("Can't allocate ");
      AppendNumber(static_cast<long long>(error.detail()));
      Append(" bytes. Not enough memory. Halting program.");
      break;
    case FatalError::Kind::kSignal:
      Append(": ");
      message_start_ = length_;
      Append("Interrupted by ");
      Append(SignalName(error.detail()));
      Append(". Halting program.");
      break;
    case FatalError::Kind::kError:
      Append("(");
      AppendNumber(error.code());
      Append(") : ");
      usage_ = error.code() == static_cast<int>(RunError::kUsage);
      // For error 4 the line so far is "   ERROR (4) : ", 15 characters, so message_start_ is 15
      // and the 20 of "Can't read XM header" bring screen_length_ to 35.
      message_start_ = length_;
      if (!usage_) Append(ErrorMessage(error.code()));
      break;
  }
  // Whatever is appended from here on belongs to the log alone. reason() skips the two characters
  // of the first ": " after this point, so both parts below must open with it.
  screen_length_ = length_;
  if (error.reason() != nullptr) {
    Append(": ");
    Append(error.reason());
  }
  // What the system said, as every tool of the kind tells it: "Permission denied".
  if (error.system_error() != 0) {
    Append(": ");
    // Copied at once, as a later call of strerror may overwrite its text.
    Append(std::strerror(error.system_error()));
  }
}

// Cut short where the line is full: only a reason can be that long.
void ErrorLine::Append(std::string_view part) {
  // length_ never passes 256, so the subtraction can't wrap; once the line is full, count is 0 and
  // the rest is dropped. No terminator is written: the accessors go by length.
  const std::size_t count = std::min(part.size(), sizeof text_ - length_);
  part.copy(text_ + length_, count);
  length_ += count;
}

void ErrorLine::AppendNumber(long long value) {
  // A sign and 19 digits fill it exactly, with no terminator, so the view takes its length from
  // FormatInt.
  char digits[20];  // -9223372036854775808
  Append({digits, static_cast<std::size_t>(console::Screen::FormatInt(value, 0, digits))});
}

void WriteUsage(console::Screen& screen) {
  using console::kLightBlue;
  using console::kLightRed;
  // Back to column 1 of the same row, so that the first usage line is written over "   ERROR (1) :
  // ".
  screen.GotoXY(1, screen.WhereY());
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
  // A fixed place, whatever row the list ended on; the three pieces make 44 characters, columns 18
  // to 61.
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

}  // namespace slimtune::driver
