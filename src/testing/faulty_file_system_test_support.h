// What the tests of the faulty file system share: two small modules in a fresh folder, and
// files made and read back whole.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/faulty_file_system.h"
#include "testing/temp_dir.h"

namespace slimtune::testing {

inline void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FaultyFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Put(dir / "a.xm", "0123456789abcdef");
    Put(dir / "b.xm", "B");
  }
  std::vector<std::string> Log() const { return files.Log(dir.path() + "/"); }

  TempDir dir;
  FaultyFileSystem files;
};

}  // namespace slimtune::testing
