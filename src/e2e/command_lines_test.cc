// Every form of command line the program takes, and the ones it refuses, run by the real binary
// on a small folder: screen, log, status and what the folder holds afterwards, compared with
// what the program gave when the table was written (command_lines.golden beside this file). A
// change that means to give a command line another meaning updates the file on purpose:
//
//   SLIMTUNE_UPDATE_GOLDEN=1 build/slimtune_tests --gtest_filter='CommandLines.*'
//
// and the diff shows what changed; any other change of the file is a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/example_module.h"
#include "testing/optimise.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/tmux.h"
#include "testing/xm_builder.h"

namespace slimtune {
namespace {

namespace fs = std::filesystem;

const char kGolden[] = SLIMTUNE_SOURCE_DIR "/src/e2e/command_lines.golden";

// Command lines after the program's name. Today's forms first, then the ones it refuses, some of
// which later options may give a meaning.
const std::vector<std::vector<std::string>> kCommandLines = {
    {},
    {"*.xm"},
    {"*.XM", "-NP"},
    {"*.xm", "-ns"},
    {"*.xm", "/NSL"},
    {"*.xm", "-NB"},
    {"*.xm", "-NP-NB"},
    {"*.xm", "-N", "P"},
    {"*.xm", "-NP", "-NS", "-NSL", "-NB"},
    {"*.xm", ""},
    {"example.xm"},
    {"EXAMPLE.XM", "-nb"},
    {"same.xm"},
    {"s?me.*"},
    {"music/*.xm"},
    {"music/*.xm", "-NB"},
    {"./music/../*.xm"},
    {"music"},
    {"nothing*.xm"},
    {"nowhere/*.xm"},
    {"*.xm", "-NX"},
    {"*.xm", "-NP", "-NP"},
    {"*.xm", "other.xm"},
    {"example.xm", "same.xm"},
    {"-NP", "*.xm"},
    {"-NB"},
    {"--help"},
    {"-h"},
    {"-?"},
    {"--version"},
    {"*.xm", "--help"},
    {"*.xm", "--recursive"},
    {"--recursive", "*.xm"},
    {"music", "--recursive"},
    {"*.xm", "--keep-going"},
    {"*.xm", "--jobs=4"},
    {"*.xm", "--output=out"},
    {"*.xm", "--output", "out"},
    {"*.xm", "--output=music"},
    {"example.xm", "--output=small.xm", "-NB"},
    {"*.xm", "music/*.xm", "--output=notes.txt"},
    {"*.xm", "--output=."},
    {"*.xm", "--dry-run"},
    {"*.xm", "--dry-run", "-NB"},
    {"music/*.xm", "*.xm", "--dry-run"},
    {"*.xm", "--dry-run", "--output=music"},
    {"*.xm", "--dry-run", "--output=out"},
    {"*.xm", "--dry-run", "--json"},
    {".", "--recursive", "--dry-run"},
    {"*.xm", "--json"},
    {"*.xm", "--quiet"},
    {"*.xm", "--json", "--quiet"},
    {"nothing*.xm", "--json"},
    {"*.xm", "music/*.xm"},
    {"*.xm", "-NP", "music/*.xm"},
    {".", "--recursive", "-NB"},
    {"music/", "example.xm", "--keep-going", "--recursive"},
    // --jobs over one folder named twice (done here), and over two folders that match nothing
    // (done by workers: their logs' order is free, so rows of several folders done are tested
    // apart, in jobs_test.cc).
    {"*.xm", "./*.XM", "--jobs=2"},
    {"nothing*.xm", "music/nothing*.xm", "--jobs=2"},
    // Names that look like the run's options but were always read as one name and its switches.
    {"--json"},
    {"--quiet", "-NB"},
    {"--recursive", "-np"},
    // The run's options named wrongly.
    {"*.xm", "--jobs=0"},
    {"*.xm", "--jobs=257"},
    {"*.xm", "--jobs=x"},
    {"*.xm", "--json", "--json"},
    {"*.xm", "--output="},
    {"*.xm", "--JSON"},
    {"--json", "--quiet"},
    // The short forms, and the options and switches before the inputs.
    {"-NB", "*.xm"},
    {"-N", "P", "*.xm"},
    {"-NB", "--dry-run", "*.xm"},
    {"-r", "music"},
    {"music", "-r"},
    {"-k", "*.xm"},
    {"*.xm", "-k"},
    {"-q", "*.xm"},
    {"*.xm", "-q"},
    {"*.xm", "-j", "2"},
    {"-j2", "*.xm"},
    {"*.xm", "-o", "out"},
    {"-o", "out", "*.xm"},
    {"--output", "out", "*.xm"},
    {"example.xm", "-o", "small.xm", "-NB"},
    {"-r", "-NB", "music", "-j", "2", "--dry-run"},  // one folder: its log in one order
    {"-V"},
    // The short forms named wrongly, or with nothing to run; and names that stay names.
    {"-V", "*.xm"},
    {"-r"},
    {"-q", "-NB"},
    {"*.xm", "-j"},
    {"*.xm", "-jx"},
    {"*.xm", "-o"},
    {"*.xm", "-r", "-r"},
    {"*.xm", "-r", "-NX"},
    {"*.xm", "-n"},
    {"*.xm", "-v"},
    {"-NX", "*.xm"},
    {"-NB", "-NB", "*.xm"},
    {"-jx"},
    {"-"},
    {"-", "-r"},
};

std::string Fnv(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Every file below `dir`, its size and a hash of its bytes, in name order.
std::string Contents(const std::string& dir) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (entry.is_directory()) {
      lines.push_back(name + "/");
    } else {
      const std::vector<std::uint8_t> bytes = testing::ReadFile(entry.path().string());
      lines.push_back(name + " " + std::to_string(bytes.size()) + " " + Fnv(bytes));
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A module that changes, one that is optimised already, and a folder with one of each kind.
void MakeFolder(const std::string& dir) {
  const std::vector<std::uint8_t> example = testing::Build(testing::ExampleModule());
  const std::vector<std::uint8_t> same = testing::Optimise(example).output;
  testing::WriteFile(dir + "/EXAMPLE.XM", example);
  testing::WriteFile(dir + "/same.xm", same);
  testing::WriteFile(dir + "/notes.txt", {'h', 'i', '\n'});
  fs::create_directory(dir + "/music");
  testing::WriteFile(dir + "/music/SONG.XM", example);
  testing::WriteFile(dir + "/music/old.xm", same);
}

std::string Record(const std::vector<std::string>& parameters) {
  testing::TempDir dir;
  MakeFolder(dir.path());
  const testing::SeparateRun run = testing::RunSeparately(SLIMTUNE_BINARY, dir.path(), parameters);

  std::string line = "slimtune";
  for (const std::string& parameter : parameters) line += " [" + parameter + "]";
  std::ostringstream record;
  record << "=== " << line << "\n"
         << "status " << (run.exited ? std::to_string(run.status) : run.Describe()) << "\n"
         << "--- stdout\n"
         << run.screen << "--- stderr\n"
         << run.log << "--- folder\n"
         << Contents(dir.path());
  return record.str();
}

TEST(CommandLines, EveryFormKeepsItsScreenLogStatusAndFiles) {
  std::vector<std::string> records;
  std::string all;
  for (const std::vector<std::string>& parameters : kCommandLines) {
    records.push_back(Record(parameters));
    all += records.back();
  }
  if (const char* update = std::getenv("SLIMTUNE_UPDATE_GOLDEN"); update != nullptr && *update == '1') {
    std::ofstream(kGolden, std::ios::binary) << all;
    GTEST_SKIP() << "wrote " << kGolden;
  }
  const std::string golden = testing::ReadText(kGolden);
  ASSERT_FALSE(golden.empty()) << "no " << kGolden;
  // The first record that differs, whole, beside what the table holds for it.
  std::size_t at = 0;
  for (const std::string& record : records) {
    const std::size_t end = golden.find("\n=== ", at);
    const std::string expected =
        golden.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    ASSERT_EQ(record, expected);
    at = end == std::string::npos ? golden.size() : end + 1;
  }
  EXPECT_EQ(at, golden.size()) << "the table holds more command lines than the test runs";
}

}  // namespace
}  // namespace slimtune
