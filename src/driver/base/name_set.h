// A set of names, each held once: one block of their bytes and a table of their hashes. A name
// costs a few bytes beside its own (a set of strings took some 70 bytes a name, most of the
// memory of a run over a folder of 100,000), and is looked up in the same few steps however
// many there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace slimtune::driver {

class NameSet {
 public:
  bool contains(std::string_view name) const { return !slots_.empty() && slots_[Find(name)] != 0; }
  // The name's number: how many names came before it.
  std::optional<std::uint32_t> find(std::string_view name) const {
    const std::uint32_t slot = slots_.empty() ? 0 : slots_[Find(name)];
    return slot == 0 ? std::nullopt : std::optional(slot - 1);
  }
  // Adds `name` unless it is there; its number, and whether it came now. The names the set
  // gave out (by its iterators) stay valid only until then.
  std::pair<std::uint32_t, bool> emplace(std::string_view name);
  // Room for `count` names in all without growing the table again.
  void reserve(std::size_t count);
  template <class Iterator>
  void insert(Iterator first, Iterator last) {
    for (; first != last; ++first) emplace(*first);
  }
  std::size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }

  // The names, in the order they came.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;
    Iterator() = default;
    Iterator(const NameSet* set, std::size_t index) : set_(set), index_(index) {}
    std::string_view operator*() const { return set_->At(index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const NameSet* set_ = nullptr;
    std::size_t index_ = 0;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, starts_.size()}; }

 private:
  std::string_view At(std::size_t index) const;
  void Rehash(std::size_t slots);
  // The slot that holds `name`, or the empty one where it would go.
  std::size_t Find(std::string_view name) const;

  std::string text_;                   // the names one after the other
  std::vector<std::uint32_t> starts_;  // where each begins; it ends where the next begins
  std::vector<std::uint32_t> slots_;   // a name's index plus one; 0: empty
};

}  // namespace slimtune::driver
