/*
 * Pins down what a user sees of a failure: the number, the words and the split between screen and
 * log. kKnown is a second, hand-written copy of the numbers and texts, so that a change in the
 * enums or the switches shows up as a difference here. The ErrorLine tests build a FatalError of
 * each kind, make the line from it and compare its views with literal strings. The expected texts
 * of system errors are those of the C library's strerror in English, so they depend on the
 * platform.
 */
#include "driver/base/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <string>

#include "driver/base/run_error.h"
#include "xm/format_error.h"

namespace slimtune::driver {
namespace {

using xm::FormatError;

// Repeated here because the one in messages.cc is out of reach in an unnamed namespace; the two
// must change together.
constexpr std::string_view kDefault = "Can 't find error text, programmer is a jerk!";

// Every error by its name, with the number it has always had (the exit status) and the text the
// screen has always shown for it; the usage error shows the usage screen instead.
struct Known {
  int code;
  // A literal: taken from the enum, it would follow a renumbering and hide it.
  int number;
  // For the usage error this is what ErrorMessage gives, not what ErrorLine shows, which leaves
  // the message out.
  std::string_view text;
};
// The rows go by number, with none for 13 and 19. A new error needs a row here, or the sweep in
// the first test meets its text where it expects the default.
const Known kKnown[] = {
    {static_cast<int>(RunError::kNoFiles), 0, "No XM files found !"},
    {static_cast<int>(RunError::kUsage), 1, kDefault},
    {static_cast<int>(RunError::kOpenXmFile), 2, "Can't open xmfile"},
    {static_cast<int>(RunError::kCreateTempFile), 3, "Can't create tempfile"},
    {static_cast<int>(FormatError::kReadHeader), 4, "Can't read XM header"},
    {static_cast<int>(FormatError::kNotXm), 5, "This file is not an XM file"},
    {static_cast<int>(FormatError::kNoPatterns), 6, "No patterns found"},
    {static_cast<int>(FormatError::kReadPattern), 7, "Can't read pattern"},
    {static_cast<int>(FormatError::kNoInstruments), 8, "No instruments found"},
    {static_cast<int>(FormatError::kReadInstrument), 9, "Can't read instrument"},
    {static_cast<int>(FormatError::kWriteHeader), 10, "Can't write XM header"},
    {static_cast<int>(FormatError::kWritePatternHeader), 11, "Can't write XM pattern header"},
    {static_cast<int>(FormatError::kWritePattern), 12, "Can't write XM pattern"},
    {static_cast<int>(FormatError::kWriteInstrumentHeader), 14, "Can't write instrument header"},
    {static_cast<int>(FormatError::kWriteInstrumentPatch), 15, "Can't write instrument patch"},
    {static_cast<int>(FormatError::kWriteSampleHeader), 16, "Can't write sample header"},
    {static_cast<int>(FormatError::kReadSampleData), 17, "Can't read sample data"},
    {static_cast<int>(FormatError::kWriteSampleData), 18, "Can't write sample data"},
    {static_cast<int>(FormatError::kReadSampleHeader), 20, "Can't read sample header"},
    {static_cast<int>(RunError::kMakeBackup), 21, "Can't make backup file"},
    {static_cast<int>(RunError::kRenameOptimized), 22, "Can't rename optimized file"},
    {static_cast<int>(RunError::kEraseOriginal), 23, "Can't erase original xmfile file"},
    {static_cast<int>(FormatError::kUnsupportedVersion), 24, "Unsupported XM version"},
    {static_cast<int>(RunError::kFolderBusy), 25, "Another run is working in this folder"},
    {static_cast<int>(RunError::kReadFolder), 26, "Can't read directory"},
    {static_cast<int>(RunError::kBackupNameTooLong), 27, "Backup name too long"},
    {static_cast<int>(FormatError::kHeaderSizeBelowMinimum), 28, "XM header size below minimum"},
    {static_cast<int>(FormatError::kSongBeyondOrderTable), 29, "Song longer than its order table"},
    {static_cast<int>(FormatError::kEmptySong), 30, "Song length is 0 (use -NP)"},
    {static_cast<int>(FormatError::kPatternHeaderTooShort), 31, "Pattern header too short"},
    {static_cast<int>(FormatError::kInstrumentHeaderTooShort), 32, "Instrument header too short"},
    {static_cast<int>(FormatError::kLongSampleHeaders), 33, "Sample headers longer than 40 bytes"},
    {static_cast<int>(RunError::kKeepAttributes), 34, "Can't keep owner and permissions"},
    {static_cast<int>(RunError::kOpenOutput), 35, "Can't open output folder"},
    {static_cast<int>(RunError::kOutputNotFolder), 36, "Output is not a folder"},
    {static_cast<int>(RunError::kOutputNamesCollide), 37, "Output names collide"},
    {static_cast<int>(RunError::kStartWorker), 38, "Can't start a worker"},
    {static_cast<int>(RunError::kWorkerLost), 39, "A worker ended without its report"},
    {static_cast<int>(RunError::kFolderChanged), 40, "Directory changed during the run"},
};

TEST(ErrorMessage, EveryNumberKeepsItsText) {
  std::map<int, std::string_view> texts;
  for (const Known& known : kKnown) {
    EXPECT_EQ(known.code, known.number) << known.text;
    // Filed under the literal number, so the sweep asks for each text where users know it, even
    // when the enum has moved.
    texts[known.number] = known.text;
  }
  // Numbers without an error (13, 19, the out-of-memory status, signals, 255) and numbers no
  // status can be show the default text.
  for (int number = -2; number <= 300; ++number) {
    const auto known = texts.find(number);
    EXPECT_EQ(ErrorMessage(number), known == texts.end() ? kDefault : known->second) << number;
  }
}

TEST(ErrorLine, TheScreenShowsTheMessageAndTheLogAddsTheReason) {
  const struct {
    const char* name;
    FatalError error;
    std::string screen;
    // Written out in full and not derived from the screen's text, so that the missing indent and
    // the separators are checked too.
    std::string log;
    // False unless a row says otherwise; only the usage row sets it.
    bool usage = false;
  } cases[] = {
      {"format error", FatalError(FormatError::kReadHeader), "   ERROR (4) : Can't read XM header",
       "ERROR (4) : Can't read XM header"},
      {"run error with its reason", FatalError(RunError::kMakeBackup, "the name holds another owner's file"),
       "   ERROR (21) : Can't make backup file",
       "ERROR (21) : Can't make backup file: the name holds another owner's file"},
      {"failed system call", FatalError(RunError::kCreateTempFile).set_system_error(EACCES),
       "   ERROR (3) : Can't create tempfile", "ERROR (3) : Can't create tempfile: Permission denied"},
      {"failed write with the record's code",
       FatalError(FormatError::kWriteSampleData).set_system_error(ENOSPC),
       "   ERROR (18) : Can't write sample data",
       "ERROR (18) : Can't write sample data: No space left on device"},
      {"reason and system error", FatalError(RunError::kMakeBackup, "copy").set_system_error(EXDEV),
       "   ERROR (21) : Can't make backup file",
       "ERROR (21) : Can't make backup file: copy: Invalid cross-device link"},
      {"no files", FatalError(RunError::kNoFiles), "   ERROR (0) : No XM files found !",
       "ERROR (0) : No XM files found !"},
      {"usage: only the header, which the usage screen covers", FatalError(RunError::kUsage),
       "   ERROR (1) : ", "ERROR (1) : ", true},
      {"a number without an error", FatalError::WithCode(255),
       "   ERROR (255) : Can 't find error text, programmer is a jerk!",
       "ERROR (255) : Can 't find error text, programmer is a jerk!"},
      {"out of memory", FatalError::OutOfMemory(123456789),
       "   ERROR : Can't allocate 123456789 bytes. Not enough memory. Halting program.",
       "ERROR : Can't allocate 123456789 bytes. Not enough memory. Halting program."},
      {"interrupted", FatalError::Signal(SIGTERM), "   ERROR : Interrupted by SIGTERM. Halting program.",
       "ERROR : Interrupted by SIGTERM. Halting program."},
      {"a signal without a name here", FatalError::Signal(SIGUSR1),
       "   ERROR : Interrupted by a signal. Halting program.",
       "ERROR : Interrupted by a signal. Halting program."},
  };
  for (const auto& c : cases) {
    const ErrorLine line(c.error);
    EXPECT_EQ(line.screen(), c.screen) << c.name;
    EXPECT_EQ(line.log(), c.log) << c.name;
    EXPECT_EQ(line.usage(), c.usage) << c.name;
  }
}

// A report names the failure by its number, its words as the screen shows them and the reason
// the log adds.
TEST(ErrorLine, GivesTheMessageAndTheReasonApart) {
  // The rows hold no number, as message() starts after it. A reason given by the caller and one
  // from the system come joined, as in "copy: Invalid cross-device link", since reason() returns
  // all that follows the screen's part and its separator.
  const struct {
    FatalError error;
    std::string message;
    std::string reason;
  } cases[] = {
      {FatalError(FormatError::kReadHeader), "Can't read XM header", ""},
      {FatalError(RunError::kMakeBackup, "copy").set_system_error(EXDEV), "Can't make backup file",
       "copy: Invalid cross-device link"},
      {FatalError(RunError::kCreateTempFile).set_system_error(EACCES), "Can't create tempfile",
       "Permission denied"},
      {FatalError(RunError::kNoFiles), "No XM files found !", ""},
      {FatalError(RunError::kUsage), "", ""},
      {FatalError::OutOfMemory(4096), "Can't allocate 4096 bytes. Not enough memory. Halting program.", ""},
      {FatalError::Signal(SIGINT), "Interrupted by SIGINT. Halting program.", ""},
  };
  for (const auto& c : cases) {
    const ErrorLine line(c.error);
    EXPECT_EQ(line.message(), c.message) << line.log();
    EXPECT_EQ(line.reason(), c.reason) << line.log();
    // The two make up the lines.
    EXPECT_TRUE(line.screen().ends_with(c.message)) << line.log();
    // 3 is the width of the indent, which log() drops. Without a reason nothing is added, not even
    // the ": ", so error 4 has the same words in both lines.
    EXPECT_EQ(line.log(), std::string(line.screen().substr(3)) + (c.reason.empty() ? "" : ": " + c.reason));
  }
}

TEST(ErrorLine, AReasonTooLongForTheLineIsCutAndTheMessageIsNot) {
  // Longer than ErrorLine's 256 characters, so it can't fit whatever stands before it. The
  // screen's part takes 43 and the separator 2, which leaves room for 211 of the 1000.
  const std::string reason(1000, 'r');
  const ErrorLine line(FatalError(RunError::kRenameOptimized, reason.c_str()));
  EXPECT_EQ(line.screen(), "   ERROR (22) : Can't rename optimized file");
  const std::string_view log = line.log();
  EXPECT_TRUE(log.starts_with("ERROR (22) : Can't rename optimized file: rrr")) << log;
  // Asks only that something was cut, not for the 253 characters the log has here, so the test
  // doesn't hang on the exact size of the buffer.
  EXPECT_LT(log.size(), reason.size());
  // find gives the colon before the reason, and 2 more the reason's first r. From there to the end
  // nothing but r may follow: neither a stray byte nor a mark of the cut.
  EXPECT_EQ(log.find_first_not_of('r', log.find(": r") + 2), std::string_view::npos) << log;
}

}  // namespace
}  // namespace slimtune::driver
