#include "xm/module.h"

#include <algorithm>

namespace slimtune::xm {

bool SampleEntry::adpcm() const {
  return header->Reserved == kModPlugAdpcm && !(header->SampleType & kSixteenBit);
}

std::uint64_t SampleEntry::StoredSize() const {
  const std::uint64_t length = header->SampleLength.get();
  // A 16-byte delta table, then two samples a byte.
  if (adpcm() && length != 0) return 16 + (length + 1) / 2;
  return length;
}

int ModuleTables::SongPositions() const { return std::min<int>(InHeader->SongLength.get(), stored_orders); }

}  // namespace slimtune::xm
