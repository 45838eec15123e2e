#include "driver/replace.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string_view>
#include <type_traits>

#include "driver/options.h"
#include "platform/fatal_error.h"
#include "platform/interrupt.h"

namespace slimtune::driver {
namespace {

// A name made of up to three pieces (a module's name or stem, ".BAK", a number), compared
// letter case folded as the listing compares names, without being put together.
struct Pieces {
  std::array<std::string_view, 3> parts;

  std::size_t size() const { return parts[0].size() + parts[1].size() + parts[2].size(); }
  char FoldedAt(std::size_t i) const {
    for (const std::string_view part : parts) {
      if (i < part.size()) return part[i] >= 'a' && part[i] <= 'z' ? static_cast<char>(part[i] - 'a' + 'A') : part[i];
      i -= part.size();
    }
    return 0;
  }
};

int Compare(const Pieces& a, const Pieces& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a.FoldedAt(i)), y = static_cast<unsigned char>(b.FoldedAt(i));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

std::string_view Stem(std::string_view module) {
  const auto dot = module.rfind('.');
  return dot == std::string_view::npos ? module : module.substr(0, dot);
}

Pieces Primary(std::string_view module) { return {{Stem(module), ".BAK", {}}}; }
Pieces Whole(std::string_view module) { return {{module, {}, {}}}; }

// The modules' indices sorted by `key`, so that a name is looked up among them by halves.
template <class Key>
std::vector<std::uint32_t> SortedBy(const std::vector<std::string_view>& modules, Key key) {
  std::vector<std::uint32_t> order(modules.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return Compare(key(modules[a]), key(modules[b])) < 0; });
  return order;
}

template <class Key>
std::size_t CountOf(const Pieces& name, const std::vector<std::string_view>& modules,
                    const std::vector<std::uint32_t>& order, Key key) {
  const auto range = std::equal_range(
      order.begin(), order.end(), name,
      [&](const auto& a, const auto& b) {
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, Pieces>) {
          return Compare(a, key(modules[b])) < 0;
        } else {
          return Compare(key(modules[a]), b) < 0;
        }
      });
  return static_cast<std::size_t>(range.second - range.first);
}

// Copies the whole of `from` to a new file `to`, on the disk; on any failure `to` is erased.
bool CopyFile(platform::FileSystem& files, platform::File& from, const std::string& to) {
  const std::int64_t size = from.Size();
  if (size < 0 || !from.Seek(0)) return false;
  std::unique_ptr<platform::File> out = files.CreateTemp(to, from.Permissions());
  if (!out) return false;
  std::array<std::uint8_t, 8192> buffer;
  std::int64_t copied = 0;
  bool ok = true;
  while (ok) {
    const std::size_t moved = from.Read(buffer.data(), buffer.size());
    if (moved == 0) break;
    ok = out->Write(buffer.data(), moved) == moved;
    copied += static_cast<std::int64_t>(moved);
  }
  platform::FileAttributes attributes;
  ok = ok && copied == size && from.Attributes(attributes) && out->SetAttributes(attributes) && out->Sync();
  ok = out->Close() && ok;
  if (!ok) files.Erase(to);
  return ok;
}

}  // namespace

std::vector<std::uint32_t> BackupNumbers(const std::vector<std::string_view>& modules) {
  // Sorted indices rather than sets of names: a folder of millions of modules costs a few
  // bytes a name here.
  const std::vector<std::uint32_t> by_primary = SortedBy(modules, Primary);
  const std::vector<std::uint32_t> by_name = SortedBy(modules, Whole);
  auto is_own_file = [](const Pieces& name) {
    return Compare(name, Whole(kTempName)) == 0 || Compare(name, Whole(kBackupCopyName)) == 0;
  };
  auto is_module = [&](const Pieces& name) { return CountOf(name, modules, by_name, Whole) != 0; };
  // The few names made from whole module names, folded: no two modules may share one.
  std::set<std::string> made;
  auto folded = [](const Pieces& name) {
    std::string text(name.size(), ' ');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = name.FoldedAt(i);
    return text;
  };

  std::vector<std::uint32_t> numbers;
  numbers.reserve(modules.size());
  for (const std::string_view module : modules) {
    const Pieces primary = Primary(module);
    // A backup name shared with no other module, and no module's or the program's own file.
    if (CountOf(primary, modules, by_primary, Primary) == 1 && !is_module(primary) && !is_own_file(primary)) {
      numbers.push_back(0);
      continue;
    }
    for (std::uint32_t n = 1;; ++n) {
      const std::string number = n == 1 ? std::string() : std::to_string(n);
      const Pieces name{{module, ".BAK", number}};
      if (!is_module(name) && !is_own_file(name) && CountOf(name, modules, by_primary, Primary) == 0 &&
          made.insert(folded(name)).second) {
        numbers.push_back(n);
        break;
      }
    }
  }
  return numbers;
}

std::string BackupName(std::string_view module, std::uint32_t number) {
  if (number == 0) return std::string(Stem(module)) + ".BAK";
  return std::string(module) + ".BAK" + (number == 1 ? std::string() : std::to_string(number));
}

std::vector<std::string> BackupNames(const std::vector<std::string_view>& modules) {
  const std::vector<std::uint32_t> numbers = BackupNumbers(modules);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < modules.size(); ++i) names.push_back(BackupName(modules[i], numbers[i]));
  return names;
}

void ReplaceModule(platform::FileSystem& files, platform::File& original, const std::string& module,
                   const std::string& temp, const platform::FileIdentity& written, const std::string& backup) {
  // A signal now waits until the module's name holds the optimised module.
  platform::DeferInterrupts defer;
  if (!backup.empty()) {
    // A module saved anew, written to or cut short while it was read gets no backup and is
    // not replaced: it is the other program's now.
    if (!files.Holds(module, original.Identity())) RaiseError(ErrorCode::kRenameOptimized);
    // The backup is the very file that was read. One from an earlier run is replaced; usually
    // there is none, so it is erased only when it stands in the way.
    platform::LinkResult linked = original.Link(backup);
    if (linked == platform::LinkResult::kFailed) {
      files.Erase(backup);
      linked = original.Link(backup);
    }
    switch (linked) {
      case platform::LinkResult::kDone:
        break;
      case platform::LinkResult::kFailed:
        RaiseError(ErrorCode::kMakeBackup);
      case platform::LinkResult::kUnsupported:
        // Without hard links the backup is a copy. It is made whole under a name of its own,
        // so the module's name keeps the original, and a backup name holds a complete one,
        // whenever the run stops.
        if (!CopyFile(files, original, kBackupCopyName)) RaiseError(ErrorCode::kMakeBackup);
        files.Erase(backup);
        if (!files.Rename(kBackupCopyName, backup)) {
          files.Erase(kBackupCopyName);
          RaiseError(ErrorCode::kMakeBackup);
        }
        break;
    }
  }
  if (files.Replace(temp, written, module, original.Identity()) != platform::ReplaceResult::kDone) {
    RaiseError(ErrorCode::kRenameOptimized);
  }
}

}  // namespace slimtune::driver
