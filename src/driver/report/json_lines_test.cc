/*
 * Pins the JSON lines as exact text, so a change in key order, escaping or wording shows up here.
 * The string cases call AppendJsonString and ValidUtf8 directly. The module cases build their
 * reports with DoneReport and FailedReport, so they also check how those two fill the status,
 * message, reason and figures that JsonModuleLine prints. The run cases fill RunTotals by hand and
 * pass it to JsonRunLine.
 */
#include "driver/report/json_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/base/run_error.h"
#include "xm/format_error.h"

namespace slimtune::driver {
namespace {

using xm::Column;
using xm::Row;

// Starts from an empty string, so a case compares just what was appended, the quotes included.
std::string Json(std::string_view bytes) {
  std::string text;
  AppendJsonString(text, bytes);
  return text;
}

// Some literals are split in two because a C++ hex escape takes every hex digit that follows it:
// "\x9b31m" in one piece would be read as the number 0x9b31, too large for a char.
TEST(JsonString, EscapesWhatJsonAndTerminalsNeedAndReplacesBrokenUtf8) {
  const struct {
    // A std::string and not a char pointer, so that a case can hold a NUL: std::string("nul\0x",
    // 5) keeps all five bytes, where the bare literal would end after "nul".
    std::string bytes;
    std::string json;
  } cases[] = {
      {"SONG.XM", "\"SONG.XM\""},
      {"", "\"\""},
      {"it's \"live\".xm", "\"it's \\\"live\\\".xm\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"\\u0041", "\"\\\\u0041\""},  // the text of an escape is not the escape
      {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      {"\x01\x1f", "\"\\u0001\\u001f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"x\x1b[2J", "\"x\\u001b[2J\""},
      {"del\x7f", "\"del\\u007f\""},
      {"\xc2\x9b"
       "31m",
       "\"\\u009b31m\""},            // U+009B, the one-character CSI
      {"\xc2\xa0", "\"\xc2\xa0\""},  // U+00A0 is no control
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\xb5", "\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\xb5\""},
      {"\xff", "\"\xef\xbf\xbd\""},
      {"a\xc3", "\"a\xef\xbf\xbd\""},  // cut short at the end
      {"\xc3"
       "b",
       "\"\xef\xbf\xbd"
       "b\""},                                                       // and before a plain byte
      {"\xe6\x97.", "\"\xef\xbf\xbd\xef\xbf\xbd.\""},                // each byte of a broken sequence
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // an overlong "/"
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(Json(c.bytes), c.json) << c.json;
}

TEST(JsonString, ValidUtf8IsToldApart) {
  EXPECT_TRUE(ValidUtf8(""));
  EXPECT_TRUE(ValidUtf8("a\n\x01\x7f\xc2\x9b caf\xc3\xa9 \xf0\x9f\x8e\xb5"));
  // Validity is about the encoding alone, so the control characters above pass. These fail for
  // different reasons: a byte that can't start a sequence, a sequence cut short, a lead byte
  // before "(", a surrogate, 0x110000 (one past the last code point) and an overlong form.
  for (const char* broken : {"\xff", "a\xc3", "\xc3(", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\xaf"}) {
    EXPECT_FALSE(ValidUtf8(broken)) << broken;
  }
}

xm::Figures SomeFigures() {
  xm::Figures figures;
  // Both arrays follow the order of xm::Column, file size last. The loop runs to
  // xm::kFigureColumns, so a column added there needs a number in each array too, or the loop
  // reads past their ends.
  const std::int64_t before[] = {12, 4, 8, 50000, 90000, 143634};
  const std::int64_t after[] = {10, 3, 6, 40000, 89000, 143286};
  for (int column = 0; column < xm::kFigureColumns; ++column) {
    figures.at(Row::kBefore, static_cast<Column>(column)) = before[column];
    figures.at(Row::kAfter, static_cast<Column>(column)) = after[column];
  }
  // The other rows are the grid's, not the module's.
  figures.at(Row::kTotalSaved, Column::kFileSize) = 999;
  return figures;
}

TEST(JsonModuleLine, ADoneModuleWithItsFigures) {
  EXPECT_EQ(JsonModuleLine(DoneReport("music/SONG.XM", SomeFigures(), false)),
            "{\"type\":\"module\",\"path\":\"music/SONG.XM\",\"status\":0,\"message\":\"\",\"reason\":\"\","
            "\"unchanged\":false,\"passed_by\":false,"
            "\"before\":{\"patterns\":12,\"instruments\":4,\"samples\":8,\"pattern_data\":50000,"
            "\"sample_data\":90000,\"file_size\":143634},"
            "\"after\":{\"patterns\":10,\"instruments\":3,\"samples\":6,\"pattern_data\":40000,"
            "\"sample_data\":89000,\"file_size\":143286}}\n");
  // The flag is the caller's word and is not worked out from the figures: here it is true although
  // the file sizes differ, 143634 and 143286.
  const std::string unchanged = JsonModuleLine(DoneReport("OLD.XM", SomeFigures(), true));
  EXPECT_NE(unchanged.find("\"unchanged\":true,"), std::string::npos) << unchanged;
}

TEST(JsonModuleLine, AModuleNotDoneWithItsErrorAndNoFigures) {
  EXPECT_EQ(JsonModuleLine(FailedReport("BAD.XM", FatalError(xm::FormatError::kReadHeader), false)),
            "{\"type\":\"module\",\"path\":\"BAD.XM\",\"status\":4,\"message\":\"Can't read XM header\","
            "\"reason\":\"\",\"unchanged\":false,\"passed_by\":false,\"before\":null,\"after\":null}\n");
  // With a detail and a system error the reason is both, joined by ": "; the error above has
  // neither, and its reason is empty. The words expected for EXDEV are those of glibc.
  const FatalError refused = FatalError(RunError::kMakeBackup, "copy").set_system_error(EXDEV);
  EXPECT_EQ(JsonModuleLine(FailedReport("A.XM", refused, true)),
            "{\"type\":\"module\",\"path\":\"A.XM\",\"status\":21,\"message\":\"Can't make backup file\","
            "\"reason\":\"copy: Invalid cross-device link\",\"unchanged\":false,\"passed_by\":true,"
            "\"before\":null,\"after\":null}\n");
}

// A folder that --recursive --keep-going went past is told as a module not done, of its own type.
TEST(JsonModuleLine, AFolderPassedByIsOfItsOwnType) {
  ModuleReport folder =
      FailedReport("music/old/", FatalError(RunError::kReadFolder).set_system_error(EACCES), true);
  // FailedReport leaves this flag false, so it is set afterwards, as Batch::PassFolderBy does. It
  // changes "type" and leaves the other keys as for a module.
  folder.folder = true;
  EXPECT_EQ(JsonModuleLine(folder),
            "{\"type\":\"folder\",\"path\":\"music/old/\",\"status\":26,\"message\":\"Can't read directory\","
            "\"reason\":\"Permission "
            "denied\",\"unchanged\":false,\"passed_by\":true,\"before\":null,\"after\":null}\n");
}

// A script finds the file again by its bytes where the path is not UTF-8: JSON can't carry them.
TEST(JsonModuleLine, APathThatIsNotUtf8ComesWithItsBytes) {
  const std::string line = JsonModuleLine(DoneReport("d\xff/a\xc3", SomeFigures(), false));
  // The numbers cover the whole path and not just its broken bytes: d is 100, \xff is 255, "/" is
  // 47, a is 97 and \xc3 is 195. Cutting at "status" also pins their place, right after "path".
  EXPECT_EQ(
      line.substr(0, line.find(",\"status\"")),
      "{\"type\":\"module\",\"path\":\"d\xef\xbf\xbd/a\xef\xbf\xbd\",\"path_bytes\":[100,255,47,97,195]");
  // Accented letters and an escaped line feed can be read back exactly from "path", so no bytes
  // are given beside it.
  for (const char* path : {"caf\xc3\xa9.xm", "a\nb.xm"}) {
    EXPECT_EQ(JsonModuleLine(DoneReport(path, SomeFigures(), false)).find("path_bytes"), std::string::npos)
        << path;
  }
}

TEST(JsonRunLine, TheTotalsAndHowTheRunEnded) {
  RunTotals totals;
  totals.modules = 3;
  totals.left = 1;
  totals.folders = 2;
  totals.before = 2212;
  totals.after = 1764;
  // "bytes_saved" is derived, 2212 - 1764 = 448, as RunTotals holds no such field.
  EXPECT_EQ(JsonRunLine(totals, Closing{}, RunEnd{}),
            "{\"type\":\"run\",\"status\":0,\"message\":\"\",\"reason\":\"\",\"modules\":3,\"left\":1,"
            "\"folders\":2,\"folders_left\":0,\"bytes_before\":2212,\"bytes_after\":1764,\"bytes_saved\":448,"
            "\"nothing_written\":false}\n");
  // Totals of zero are written out as 0 and not dropped, so a script finds the same keys after an
  // interrupted run. The status 130 is the shell's convention for SIGINT, 128 + 2.
  EXPECT_EQ(
      JsonRunLine(RunTotals{}, Closing{true}, RunEnd{130, "Interrupted by SIGINT. Halting program.", ""}),
      "{\"type\":\"run\",\"status\":130,\"message\":\"Interrupted by SIGINT. Halting program.\","
      "\"reason\":\"\",\"modules\":0,\"left\":0,\"folders\":0,\"folders_left\":0,\"bytes_before\":0,\"bytes_"
      "after\":0,"
      "\"bytes_saved\":0,\"nothing_written\":true}\n");
}

}  // namespace
}  // namespace slimtune::driver
