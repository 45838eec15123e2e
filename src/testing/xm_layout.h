// Where the records and the size and count fields of an XM module lie, found independently of
// the loader by the rules it reads by: each record at the size its own field declares (a size
// too small for the record's fixed fields stands for FastTracker 2's), the sample data of an
// instrument after its sample headers, ModPlug ADPCM data in its packed size. Tests use it to
// aim mutations at fields and to know which record a byte of a written module belongs to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace slimtune::testing {

struct XmRecord {
  enum class Kind {
    kHeader,
    kPatternHeader,
    kPatternData,
    kInstrumentHeader,  // the first 33 bytes (or fewer) of an instrument record
    kInstrumentPatch,   // the rest of an instrument record that declares samples
    kSampleHeader,
    kSampleData,
    kTrailing,  // bytes after the last sample's data
  };
  Kind kind;
  std::uint64_t position;
  std::uint64_t size;
  std::uint64_t end() const { return position + size; }
};

struct XmField {
  std::string name;  // as the format names it: "PatternCount", "LoopStart", ...
  std::uint64_t offset;
  int width;  // in bytes
};

struct XmLayout {
  // In file order; records the file is too short for are cut at its end or left out.
  std::vector<XmRecord> records;
  std::vector<XmField> fields;  // only those that lie wholly inside the file
  bool complete = false;        // every record the header announces lies inside the file
};

XmLayout WalkXm(const std::vector<std::uint8_t>& module);

// The code the writer stops with when a record of this kind can't be written.
int WriteCode(XmRecord::Kind kind);

// Little-endian field access; bytes beyond the end read as 0 and are not written.
std::uint32_t GetField(const std::vector<std::uint8_t>& module, std::uint64_t offset, int width);
void SetField(std::vector<std::uint8_t>& module, std::uint64_t offset, int width, std::uint64_t value);

}  // namespace slimtune::testing
