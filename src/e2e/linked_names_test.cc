// Modules with more than one name (hard links): the run's own changes to one name of a file
// (the backup linked to it, a name of it erased, the names exchanged) change the file's change
// time, and must not be taken for another program's work on the modules that share the file.
// Every run must end as a run over the same names as separate files does, file for file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/module_batch.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Names that are one file, and which of the modules it holds.
struct Group {
  std::vector<std::string> names;
  int module;
};

struct LinkCase {
  const char* what;
  std::vector<Group> groups;
};

// Every file of the folder by name.
std::map<std::string, Bytes> Contents(const std::string& dir) {
  std::map<std::string, Bytes> contents;
  for (const auto& entry : fs::directory_iterator(dir)) {
    Bytes bytes;
    EXPECT_TRUE(testing::TryReadFile(entry.path().string(), bytes)) << entry.path();
    contents[entry.path().filename().string()] = std::move(bytes);
  }
  return contents;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes the groups into `dir`, each as one file with all its names or, not `linked`, as a
// file for every name.
void WriteGroups(const std::string& dir, const std::vector<Group>& groups, const std::vector<Bytes>& modules,
                 bool linked) {
  for (const Group& group : groups) {
    const std::string first = dir + "/" + group.names.front();
    WriteFile(first, modules[group.module]);
    for (std::size_t i = 1; i < group.names.size(); ++i) {
      const std::string name = dir + "/" + group.names[i];
      if (linked) {
        ASSERT_EQ(link(first.c_str(), name.c_str()), 0) << name;
      } else {
        WriteFile(name, modules[group.module]);
      }
    }
  }
}

TEST(LinkedNames, EndAsSeparateFilesDo) {
  const std::vector<Bytes> modules = {testing::LargeModule(0, 0.05), testing::LargeModule(1, 0.08)};
  const LinkCase cases[] = {
      {"a pair", {{{"a.xm", "b.xm"}, 0}}},
      {"a triple", {{{"a.xm", "b.xm", "c.xm"}, 0}}},
      {"a pair, a triple and a module of its own",
       {{{"a.xm", "d.xm"}, 0}, {{"b.xm", "c.xm", "e.xm"}, 1}, {{"f.xm"}, 0}}},
      {"a module and its own backup name", {{{"a.xm", "a.BAK"}, 0}}},
      {"a pair and their other module's backup name", {{{"a.xm", "b.xm", "c.BAK"}, 0}, {{"c.xm"}, 1}}},
      // As a run killed between the exchange and the erasure of the old file's last name leaves
      // it: "~temp~.bak" a name of the module that shared the old file.
      {"a pair and a temporary file left behind", {{{"a.xm", "b.xm", "~temp~.bak"}, 0}}},
  };
  for (const LinkCase& c : cases) {
    for (const char* switches : {"", "-NB"}) {
      SCOPED_TRACE(std::string(c.what) + (*switches != '\0' ? ", -NB" : ", with backups"));
      std::vector<std::string> arguments = {"*.xm"};
      if (*switches != '\0') arguments.push_back(switches);
      TempDir separate, linked;
      WriteGroups(separate.path(), c.groups, modules, false);
      WriteGroups(linked.path(), c.groups, modules, true);
      const testing::BinaryRun clean = testing::RunBinary(SLIMTUNE_BINARY, arguments, separate.path());
      ASSERT_TRUE(clean.exited && clean.status == 0) << clean.Describe() << "\n" << clean.output;
      const testing::BinaryRun run = testing::RunBinary(SLIMTUNE_BINARY, arguments, linked.path());
      EXPECT_TRUE(run.exited && run.status == 0) << run.Describe() << "\n" << run.output;
      EXPECT_EQ(run.output, clean.output);
      const std::map<std::string, Bytes> expected = Contents(separate.path());
      const std::map<std::string, Bytes> found = Contents(linked.path());
      for (const auto& [name, bytes] : expected) {
        const auto there = found.find(name);
        if (there == found.end()) {
          ADD_FAILURE() << name << " is missing";
        } else {
          EXPECT_TRUE(there->second == bytes) << name << " differs from the clean run's";
        }
      }
      for (const auto& [name, bytes] : found) EXPECT_TRUE(expected.contains(name)) << name << " is left over";
    }
  }
}

}  // namespace
}  // namespace slimtune::driver
