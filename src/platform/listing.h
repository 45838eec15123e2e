// The entries of one folder as a listing gives them (FileSystem::List).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace slimtune::platform {

struct DirectoryEntry {
  std::string_view name;  // held by the Listing it came from
  bool hidden = false;    // the name starts with "."
  bool directory = false;
  bool system = false;  // anything that is neither a regular file nor a directory, links included
};

// The entries of one directory listing. Their names are held together in one block, a few
// bytes an entry beside the name itself, so that a folder of millions of names fits.
class Listing {
 public:
  void Add(const DirectoryEntry& entry);
  void SortByName();

  std::size_t size() const { return items_.size(); }
  DirectoryEntry operator[](std::size_t index) const;

  class Iterator {
   public:
    Iterator(const Listing& listing, std::size_t index) : listing_(&listing), index_(index) {}
    DirectoryEntry operator*() const { return (*listing_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const Listing* listing_;
    std::size_t index_;
  };
  Iterator begin() const { return {*this, 0}; }
  Iterator end() const { return {*this, items_.size()}; }

 private:
  struct Item {
    std::uint32_t offset;
    std::uint8_t length;  // names are at most 255 bytes
    std::uint8_t kinds;   // the entry's flags, a bit each
  };
  // An item while it is sorted, with eight bytes of its name.
  struct Keyed {
    std::uint64_t key;
    Item item;
  };
  // Sorts keyed[begin, end), whose names share their first `depth` bytes.
  void SortRange(std::vector<Keyed>& keyed, std::size_t begin, std::size_t end, std::size_t depth,
                 std::vector<Keyed>& spare) const;
  std::string names_;
  std::vector<Item> items_;
};

}  // namespace slimtune::platform
