/*
 * Looks names up by open addressing: a name's hash picks a slot, and Find steps on, wrapping at
 * the end, until it meets the name or an empty slot.
 */
#include "driver/base/name_set.h"

#include <functional>

namespace slimtune::driver {

std::string_view NameSet::At(std::size_t index) const {
  const std::size_t end = index + 1 < starts_.size() ? starts_[index + 1] : text_.size();
  return std::string_view(text_).substr(starts_[index], end - starts_[index]);
}

std::size_t NameSet::Find(std::string_view name) const {
  for (std::size_t at = std::hash<std::string_view>{}(name) % slots_.size();;) {
    // Some slot must be empty, or the search for a missing name would never end; the growth in
    // emplace and reserve sees to that.
    if (slots_[at] == 0 || At(slots_[at] - 1) == name) return at;
    if (++at == slots_.size()) at = 0;
  }
}

void NameSet::Rehash(std::size_t slots) {
  slots_.assign(slots, 0);
  for (std::uint32_t i = 0; i < starts_.size(); ++i) slots_[Find(At(i))] = i + 1;
}

void NameSet::reserve(std::size_t count) {
  starts_.reserve(count);
  // At most two thirds full, so that a look-up seldom passes more than a slot or two.
  if (count * 3 > slots_.size() * 2) Rehash(count + count / 2 + 1);
}

std::pair<std::uint32_t, bool> NameSet::emplace(std::string_view name) {
  // Grow before Find, as a rehash would move the slot; the first name makes 15 slots.
  if ((starts_.size() + 1) * 3 > slots_.size() * 2) Rehash(slots_.size() * 2 + 15);
  std::uint32_t& slot = slots_[Find(name)];
  if (slot != 0) return {slot - 1, false};
  starts_.push_back(static_cast<std::uint32_t>(text_.size()));
  text_.append(name);
  slot = static_cast<std::uint32_t>(starts_.size());
  return {slot - 1, true};
}

}  // namespace slimtune::driver
