// --help, the man page's option list and the bash completion name the same switches and options:
// the table in help.cc, which the other two are read back against.
#include "driver/base/help.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A man page's tag line as it reads: ".BR \-\-help \", \" \-h" gives "--help, -h". The
// arguments of the font macros are joined, font changes dropped, "\-" read as "-".
std::string RoffText(const std::string& line) {
  std::string args = line.substr(line.find(' ') + 1);
  std::string text;
  bool quoted = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const char c = args[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      continue;
    } else if (c == '\\' && i + 1 < args.size() && args[i + 1] == 'f') {
      i += 2;
    } else if (c == '\\' && i + 1 < args.size() && args[i + 1] == '-') {
      text += '-';
      ++i;
    } else {
      text += c;
    }
  }
  return text;
}

std::vector<std::string> TableTags() {
  std::vector<std::string> tags;
  for (const HelpEntry& entry : HelpEntries()) tags.push_back(HelpTag(entry));
  return tags;
}

// The words of the first line in `text` that starts with `start`, up to `end`.
std::vector<std::string> WordsAfter(const std::string& text, const std::string& start, char end) {
  const std::size_t at = text.find(start);
  if (at == std::string::npos) return {};
  const std::size_t from = at + start.size();
  std::istringstream words(text.substr(from, text.find(end, from) - from));
  std::vector<std::string> list;
  for (std::string word; words >> word;) list.push_back(word);
  return list;
}

TEST(Help, FitsEightyColumnsAndNamesEveryEntry) {
  const std::string text = HelpText("/usr/local/share/doc/slimtune/SLIMTUNE.TXT");
  for (const std::string& line : Lines(text)) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_TRUE(text.ends_with("\n  /usr/local/share/doc/slimtune/SLIMTUNE.TXT\n")) << text;
  for (const HelpEntry& entry : HelpEntries()) {
    std::string names = entry.others.empty() ? "" : std::string(entry.others) + ", ";
    names.append(entry.name).append(entry.value);
    // Its names, then its text on the same line or, for long names, the next.
    const std::size_t at = text.find(names);
    ASSERT_NE(at, std::string::npos) << names;
    const std::size_t line_end = text.find('\n', at);
    const std::size_t text_at = text.find(entry.text, at);
    ASSERT_NE(text_at, std::string::npos) << names;
    EXPECT_LT(text_at, text.find('\n', line_end + 1)) << names;
  }
}

TEST(Help, TheManPageListsTheSameOptionsInTheSameOrder) {
  const std::vector<std::string> page = Lines(testing::ReadText(SLIMTUNE_SOURCE_DIR "/doc/slimtune.1"));
  std::vector<std::string> tags;
  bool in_options = false;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page[i].starts_with(".SH")) in_options = page[i] == ".SH OPTIONS";
    if (in_options && page[i] == ".TP" && i + 1 < page.size()) tags.push_back(RoffText(page[i + 1]));
  }
  EXPECT_EQ(tags, TableTags());
}

TEST(Help, TheCompletionOffersTheSameSwitchesAndOptions) {
  const std::string script = testing::ReadText(SLIMTUNE_SOURCE_DIR "/tools/completion/slimtune.bash");
  std::vector<std::string> switches, options, alone;
  for (const HelpEntry& entry : HelpEntries()) {
    if (entry.kind == HelpEntry::Kind::kSwitch) {
      switches.emplace_back(entry.name);
    } else {
      (entry.alone ? alone : options).emplace_back(entry.name);
    }
  }
  EXPECT_EQ(WordsAfter(script, "local switches=\"", '"'), switches);
  EXPECT_EQ(WordsAfter(script, "local options=(", ')'), options);
  // At the first word, only what is given alone.
  EXPECT_EQ(WordsAfter(script, "compgen -W \"", '"'), alone);
}

TEST(RoffText, ReadsTheFontMacrosOfATag) {
  EXPECT_EQ(RoffText(R"(.BR \-\-help ", " \-h ", " \-?)"), "--help, -h, -?");
  EXPECT_EQ(RoffText(R"(.BI \-\-output= DIR\fR|\fIFILE)"), "--output=DIR|FILE");
  EXPECT_EQ(RoffText(R"(.B \-NSL)"), "-NSL");
}

}  // namespace
}  // namespace slimtune::driver
