// The panel's memory readout while a module takes tens of megabytes of the heap: on every
// change of the screen both figures stand right-justified before their "KB" labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/screen.h"
#include "driver/run/program.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

// Screen row 21 as the panel lays it out, checked after every operation on the screen.
class MemoryRowWatch final : public console::ScreenObserver {
 public:
  explicit MemoryRowWatch(const console::Screen& screen) : screen_(screen) {}

  void ScreenChanged() override {
    // The panel's last label on the row is drawn: from here on the row must be whole.
    if (Cells(55, 63) != "PROCESSED") return;
    ++checked_;
    const std::string row = Cells(5, 54);
    const std::string expected_labels = " MEMORY FREE ______ KB  MEMORY USED    ______ KB  ";
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (expected_labels[i] != '_' && row[i] != expected_labels[i]) return Fail(row);
    }
    long long free_kb = 0, used_kb = 0;
    if (!Figure(Cells(18, 23), free_kb) || !Figure(Cells(44, 49), used_kb)) return Fail(row);
    lowest_free_ = std::min(lowest_free_, free_kb);
    highest_used_ = std::max(highest_used_, used_kb);
  }

  int checked() const { return checked_; }
  const std::vector<std::string>& failures() const { return failures_; }
  long long lowest_free() const { return lowest_free_; }
  long long highest_used() const { return highest_used_; }

 private:
  std::string Cells(int first, int last) const {
    std::string text;
    for (int column = first; column <= last; ++column)
      text.push_back(static_cast<char>(screen_.At(column, 21).glyph));
    return text;
  }

  // Six blanks (the panel before its first readout) or a number right-justified in six cells.
  static bool Figure(const std::string& field, long long& value) {
    const std::size_t first = field.find_first_not_of(' ');
    if (first == std::string::npos) return true;
    const std::string digits = field.substr(first);
    if (digits.find_first_not_of("0123456789") != std::string::npos ||
        (digits.size() > 1 && digits[0] == '0')) {
      return false;
    }
    value = std::stoll(digits);
    return true;
  }

  void Fail(const std::string& row) {
    if (failures_.size() < 5) failures_.push_back(row);
  }

  const console::Screen& screen_;
  int checked_ = 0;
  std::vector<std::string> failures_;
  long long lowest_free_ = 1LL << 40;
  long long highest_used_ = 0;
};

TEST(MemoryReadout, AModuleOfFortyMegabytesOfPatterns) {
  // 1000 patterns of 256 rows in 32 channels, every cell with all five fields: 40,960 bytes
  // each, all of them held in the heap while the module is worked on.
  std::vector<testing::Cell> cells(256 * 32, testing::Cell{49, 1, 0x40, 0x0C, 0x20});
  testing::Module m;
  m.channels = 32;
  m.orders = {0, 1, 2};
  m.patterns.assign(1000, testing::Pattern::FromCells(256, 32, cells));
  ASSERT_EQ(m.patterns[0].packed.size(), 40960u);
  testing::Instrument instrument;
  instrument.samples.push_back(testing::MakeSample(testing::Wave::kSine, 1000, 50, false, 0, 0));
  m.instruments = {instrument};

  testing::TempDir dir;
  testing::WriteFile(dir / "BIG.XM", testing::Build(m));

  console::Screen screen;
  MemoryRowWatch watch(screen);
  screen.set_observer(&watch);
  platform::RealFileSystem files;
  platform::Heap heap;
  Program program(files, heap, screen);
  ASSERT_EQ(program.Run({dir / "BIG.XM", "-NB"}), 0);
  screen.set_observer(nullptr);

  EXPECT_TRUE(watch.failures().empty()) << watch.failures().front();
  EXPECT_GT(watch.checked(), 1000);
  // The figures went through every width from one digit to six.
  EXPECT_LT(watch.lowest_free(), 100000);
  EXPECT_GT(watch.highest_used(), 40000);
}

}  // namespace
}  // namespace slimtune::driver
