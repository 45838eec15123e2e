/*
 * Turns a Module description into the bytes of an XM file, and makes the packed patterns, sample
 * data and note numbers that go into one. Build appends to a single vector in file order: header,
 * patterns, then each instrument followed by its sample headers and sample data. Records are first
 * laid out in a scratch vector, and PutRecord then cuts or pads them to the size that the
 * Stored...Bytes functions derive from the declared size. The declared fields themselves are
 * written unchanged, so they may disagree with what is stored.
 */
#include "testing/xm_builder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>

namespace slimtune::testing {
namespace {

void Put8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }

// Low byte first whatever the host's byte order: 0x0104 becomes 04 01.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t width, const char* what) {
  // This check also keeps the padding count below from wrapping. A text that fills the field
  // exactly gets no terminating zero.
  if (text.size() > width) {
    throw std::invalid_argument(std::string(what) + " \"" + text + "\" is longer than " +
                                std::to_string(width) + " bytes");
  }
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), width - text.size(), 0);
}

void PutBytes(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Appends `record` to `out` at exactly `stored` bytes. The record is `known` (cut short when the
// size is smaller) followed by `extra` (which must fit whole) and zeros up to the size.
void PutRecord(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& known,
               const std::vector<std::uint8_t>& extra, std::uint32_t stored, const char* what) {
  // Extra bytes belong after the complete known part, so they rule out cutting it. Without extra
  // bytes a short size is legal and simply truncates.
  if (!extra.empty() && known.size() + extra.size() > stored) {
    throw std::invalid_argument(std::string(what) + ": " + std::to_string(extra.size()) +
                                " extra bytes do not fit a record of " + std::to_string(stored) + " bytes");
  }
  const std::size_t from_known = std::min<std::size_t>(known.size(), stored);
  out.insert(out.end(), known.begin(), known.begin() + static_cast<std::ptrdiff_t>(from_known));
  // With 9 known bytes, 2 extra and a stored size of 12, one zero is added. When the known part
  // was cut, the check above has ensured that there are no extra bytes to lose.
  if (from_known == known.size()) {
    PutBytes(out, extra);
    out.insert(out.end(), stored - known.size() - extra.size(), 0);
  }
}

std::vector<std::uint8_t> HeaderBytes(const Module& m) {
  if (m.id.size() != 17) throw std::invalid_argument("id text must be 17 bytes");
  if (m.orders.size() > 256) throw std::invalid_argument("more than 256 orders");
  std::vector<std::uint8_t> h;
  h.reserve(kHeaderBytes);
  h.insert(h.end(), m.id.begin(), m.id.end());
  PutText(h, m.name, 20, "module name");
  Put8(h, m.eof_mark);
  PutText(h, m.tracker, 20, "tracker name");
  Put16(h, m.version);
  Put32(h, m.header_size);
  // The cast cannot lose anything, as at most 256 orders get this far.
  Put16(h, m.song_length.value_or(static_cast<std::uint16_t>(m.orders.size())));
  Put16(h, m.restart);
  Put16(h, m.channels);
  Put16(h, m.pattern_count.value_or(static_cast<std::uint16_t>(m.patterns.size())));
  Put16(h, m.instrument_count.value_or(static_cast<std::uint16_t>(m.instruments.size())));
  Put16(h, m.flags);
  Put16(h, m.tempo);
  Put16(h, m.bpm);
  PutBytes(h, m.orders);
  // The fields before the orders take 80 bytes, so this fills the order table to its 256 entries.
  // PutRecord in Build then cuts it to the declared size: a header_size of 22 stores 82 bytes,
  // which keeps two orders.
  h.resize(kHeaderBytes, 0);
  return h;
}

void PutPattern(std::vector<std::uint8_t>& out, const Pattern& p) {
  // The length field has 16 bits; a block of 65536 bytes would be recorded as 0.
  if (p.packed.size() > 0xFFFF) throw std::invalid_argument("packed pattern over 65535 bytes");
  std::vector<std::uint8_t> h;
  Put32(h, p.header_length);
  Put8(h, p.packing_type);
  Put16(h, p.rows);
  Put16(h, static_cast<std::uint16_t>(p.packed.size()));
  // Only the header is sized by header_length; the packed block follows it and is counted
  // separately.
  PutRecord(out, h, p.header_extra, StoredPatternHeaderBytes(p.header_length), "pattern header");
  PutBytes(out, p.packed);
}

void PutInstrument(std::vector<std::uint8_t>& out, const Instrument& ins) {
  // The declared count, not the vector, picks the record layout. A sample_count of 0 with samples
  // present gives the short form without a keymap, yet the sample headers and data are still
  // written below.
  const std::uint16_t count = ins.sample_count.value_or(static_cast<std::uint16_t>(ins.samples.size()));
  const bool has_samples = count != 0;
  const std::uint32_t size = ins.size.value_or(has_samples ? kInstrumentBytes : kEmptyInstrumentBytes);
  const std::uint32_t sample_header_size = ins.sample_header_size.value_or(kSampleHeaderBytes);

  std::vector<std::uint8_t> h;
  Put32(h, size);
  PutText(h, ins.name, 22, "instrument name");
  Put8(h, ins.type);
  Put16(h, count);
  Put32(h, sample_header_size);
  // The fields so far make 33 bytes; the 96 of the keymap and the 134 of the rest bring the record
  // to 263.
  if (has_samples) {
    h.insert(h.end(), ins.keymap.begin(), ins.keymap.end());
    h.insert(h.end(), ins.rest.begin(), ins.rest.end());
  }
  // The field keeps the declared size while the record takes the stored one: a size of 0 with
  // samples is written as 0 in front of a full 263-byte record.
  PutRecord(out, h, ins.extra, StoredInstrumentBytes(size, has_samples), "instrument");

  const std::uint32_t stored_sample_header = StoredSampleHeaderBytes(sample_header_size);
  for (const Sample& s : ins.samples) {
    std::vector<std::uint8_t> sh;
    Put32(sh, s.length.value_or(static_cast<std::uint32_t>(s.data.size())));
    Put32(sh, s.loop_start);
    Put32(sh, s.loop_length);
    Put8(sh, s.volume);
    Put8(sh, static_cast<std::uint8_t>(s.finetune));
    Put8(sh, s.type);
    Put8(sh, s.panning);
    Put8(sh, static_cast<std::uint8_t>(s.relative_note));
    Put8(sh, s.reserved);
    PutText(sh, s.name, 22, "sample name");
    PutRecord(out, sh, s.header_extra, stored_sample_header, "sample header");
  }
  // A second loop, because XM puts all of an instrument's sample headers before the first sample's
  // data.
  for (const Sample& s : ins.samples) PutBytes(out, s.data);
}

}  // namespace

// Bit i of the flag byte marks field i as present, in the order of the array. Note 49 with
// instrument 1 and nothing else packs to 0x83, 49, 1, and an empty cell to the single byte 0x80.
void PackCell(const Cell& c, std::vector<std::uint8_t>& out) {
  const std::uint8_t fields[5] = {c.note, c.instrument, c.volume, c.effect, c.parameter};
  std::uint8_t flags = 0x80;
  for (int i = 0; i < 5; ++i) {
    if (fields[i] != 0) flags |= static_cast<std::uint8_t>(1 << i);
  }
  // All five present: the plain form is one byte shorter. A note with bit 7 set would read as a
  // flag byte, so such a cell keeps the flag form.
  if (flags == 0x9F && c.note < 0x80) {
    out.insert(out.end(), fields, fields + 5);
    return;
  }
  out.push_back(flags);
  for (int i = 0; i < 5; ++i) {
    if (fields[i] != 0) out.push_back(fields[i]);
  }
}

Pattern Pattern::FromCells(std::uint16_t rows, int channels, const std::vector<Cell>& cells) {
  if (channels <= 0) throw std::invalid_argument("channel count must be positive");
  // Widened before multiplying, so that large row and channel counts do not overflow an int.
  const std::size_t total = static_cast<std::size_t>(rows) * static_cast<std::size_t>(channels);
  if (cells.size() > total) {
    throw std::invalid_argument(std::to_string(cells.size()) + " cells do not fit " + std::to_string(rows) +
                                " rows of " + std::to_string(channels) + " channels");
  }
  Pattern p;
  p.rows = rows;
  const bool empty = std::all_of(cells.begin(), cells.end(), [](const Cell& c) {
    return (c.note | c.instrument | c.volume | c.effect | c.parameter) == 0;
  });
  // The row count is kept, so a silent pattern still has its length. An empty cell list ends up
  // here too.
  if (empty) return p;
  p.packed.reserve(total);
  for (const Cell& c : cells) PackCell(c, p.packed);
  // Once a block is written it must cover each cell of the pattern, so the missing ones become
  // empty cells of one byte each.
  p.packed.insert(p.packed.end(), total - cells.size(), 0x80);
  return p;
}

std::array<std::uint8_t, patch::kSize> DefaultPatchRest() {
  std::array<std::uint8_t, patch::kSize> rest{};
  return rest;
}

void Instrument::SetVolumeEnvelope(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& points,
                                   std::optional<std::uint8_t> sustain_point) {
  if (points.size() > 12) throw std::invalid_argument("more than 12 envelope points");
  // Runs over all 12 slots, not just the given points, so that a longer envelope set earlier
  // leaves nothing behind.
  for (std::size_t i = 0; i < 12; ++i) {
    const auto [x, y] = i < points.size() ? points[i] : std::pair<std::uint16_t, std::uint16_t>{};
    const std::size_t at = patch::kVolumePoints + 4 * i;
    rest[at] = static_cast<std::uint8_t>(x);
    rest[at + 1] = static_cast<std::uint8_t>(x >> 8);
    rest[at + 2] = static_cast<std::uint8_t>(y);
    rest[at + 3] = static_cast<std::uint8_t>(y >> 8);
  }
  rest[patch::kVolumePointCount] = static_cast<std::uint8_t>(points.size());
  rest[patch::kVolumeSustain] = sustain_point.value_or(0);
  // The test is whether a sustain point was given, not its value, so point 0 can sustain. The byte
  // is replaced whole: 1 without sustain, 3 with it, and a loop bit set before is cleared.
  rest[patch::kVolumeType] = static_cast<std::uint8_t>(1 | (sustain_point ? 2 : 0));
}

void Instrument::SetFadeout(std::uint16_t fadeout) {
  rest[patch::kFadeout] = static_cast<std::uint8_t>(fadeout);
  rest[patch::kFadeout + 1] = static_cast<std::uint8_t>(fadeout >> 8);
}

void Instrument::MapNotes(int first, int last, std::uint8_t sample) {
  if (first < 1 || last > 96 || first > last) throw std::invalid_argument("notes run from 1 to 96");
  // Notes count from 1 and the keymap from 0: notes 49 to 60 fill entries 48 to 59.
  std::fill(keymap.begin() + (first - 1), keymap.begin() + last, sample);
}

std::uint32_t StoredHeaderBytes(std::uint32_t header_size) {
  // A size of 19 stores the full 336 bytes, while 20 is taken at its word and stores 80, a header
  // with no order table.
  return 60 + (header_size < 20 ? kFt2HeaderSize : header_size);
}

std::uint32_t StoredPatternHeaderBytes(std::uint32_t header_length) {
  return header_length < kPatternHeaderBytes ? kPatternHeaderBytes : header_length;
}

std::uint32_t StoredInstrumentBytes(std::uint32_t instrument_size, bool has_samples) {
  // The limit is the 29 bytes through the sample count, not the full record. Sizes from 29 up are
  // kept even if they cut later fields; 28 becomes 263 or 33.
  if (instrument_size >= kInstrumentFixedBytes) return instrument_size;
  return has_samples ? kInstrumentBytes : kEmptyInstrumentBytes;
}

std::uint32_t StoredSampleHeaderBytes(std::uint32_t sample_header_size) {
  return sample_header_size < kSampleHeaderBytes ? kSampleHeaderBytes : sample_header_size;
}

std::vector<std::uint8_t> Build(const Module& m) {
  std::vector<std::uint8_t> out;
  PutRecord(out, HeaderBytes(m), m.header_extra, StoredHeaderBytes(m.header_size), "header");
  for (const Pattern& p : m.patterns) PutPattern(out, p);
  for (const Instrument& ins : m.instruments) PutInstrument(out, ins);
  PutBytes(out, m.trailing);
  return out;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  }
  // An empty vector may have a null data(), so fwrite is not called for it.
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing flushes the buffered bytes, so a full disk may show up only here. It runs before the
  // check so that a failed write does not leak the file.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[8192];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  // The error flag has to be read before fclose, which ends the stream's life.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw std::runtime_error("cannot read " + path);
  return bytes;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // On a stream that failed to open, the iterator equals the end at once, which gives the empty
  // string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::int16_t> MakeWave(Wave wave, std::size_t frames, double period_frames,
                                   std::int16_t amplitude) {
  // Written as a negation so that NaN is refused as well as zero and negative periods.
  if (!(period_frames > 0)) throw std::invalid_argument("period must be positive");
  std::vector<std::int16_t> pcm(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double phase = std::fmod(static_cast<double>(i) / period_frames, 1.0);  // 0..1
    double v = 0;
    switch (wave) {
      case Wave::kSquare:
        v = phase < 0.5 ? 1.0 : -1.0;
        break;
      case Wave::kSine:
        v = std::sin(2 * std::numbers::pi * phase);
        break;
      case Wave::kSaw:
        v = 2 * phase - 1;
        break;
      case Wave::kTriangle:
        // Rises from -1 at phase 0 to 1 at phase 0.5 and falls back: phase 0.25 gives 0.
        v = phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase;
        break;
    }
    pcm[i] = static_cast<std::int16_t>(std::lround(v * amplitude));
  }
  return pcm;
}

// Each byte is the difference from the previous value, starting from 0 and wrapping modulo 256:
// 10, 15, 5 becomes 10, 5, 246. Unsigned arithmetic makes the wrap well defined.
std::vector<std::uint8_t> DeltaEncode8(const std::vector<std::int8_t>& pcm) {
  std::vector<std::uint8_t> out;
  out.reserve(pcm.size());
  std::uint8_t previous = 0;
  for (std::int8_t v : pcm) {
    const auto u = static_cast<std::uint8_t>(v);
    out.push_back(static_cast<std::uint8_t>(u - previous));
    previous = u;
  }
  return out;
}

// Differences wrap modulo 65536 and are stored low byte first: 256, 255 becomes 00 01 FF FF.
std::vector<std::uint8_t> DeltaEncode16(const std::vector<std::int16_t>& pcm) {
  std::vector<std::uint8_t> out;
  out.reserve(2 * pcm.size());
  std::uint16_t previous = 0;
  for (std::int16_t v : pcm) {
    const auto u = static_cast<std::uint16_t>(v);
    Put16(out, static_cast<std::uint16_t>(u - previous));
    previous = u;
  }
  return out;
}

Sample MakeSample(Wave wave, std::uint32_t frames, double period_frames, bool sixteen_bit,
                  std::uint32_t loop_start, std::uint32_t loop_length, std::int16_t amplitude) {
  // Compares with frames - loop_start because the sum of start and length could wrap. The first
  // test keeps that subtraction from wrapping in turn.
  if (loop_length != 0 && (loop_start > frames || loop_length > frames - loop_start)) {
    throw std::invalid_argument("loop lies outside the sample");
  }
  const std::vector<std::int16_t> pcm = MakeWave(wave, frames, period_frames, amplitude);
  Sample s;
  const std::uint32_t width = sixteen_bit ? 2 : 1;
  if (sixteen_bit) {
    s.data = DeltaEncode16(pcm);
    s.type = kSixteenBit;
  } else {
    std::vector<std::int8_t> pcm8(pcm.size());
    std::transform(pcm.begin(), pcm.end(), pcm8.begin(),
                   [](std::int16_t v) { return static_cast<std::int8_t>(v >> 8); });
    s.data = DeltaEncode8(pcm8);
  }
  if (loop_length != 0) {
    // Added to the type so that the sixteen-bit flag set above survives.
    s.type |= kLoopForward;
    // Frames become bytes: a loop start of 100 is stored as 200 in a 16-bit sample.
    s.loop_start = loop_start * width;
    s.loop_length = loop_length * width;
  }
  return s;
}

}  // namespace slimtune::testing

namespace slimtune::testing {

std::uint8_t NoteNumber(const std::string& name) {
  if (name.empty() || name == "---") return 0;
  if (name == "===" || name == "OFF") return kKeyOff;
  // Semitones above C, since the octave number changes at C and not at A.
  static constexpr int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (name.size() != 3 || name[0] < 'A' || name[0] > 'G' || name[2] < '0' || name[2] > '7') {
    throw std::invalid_argument("bad note name \"" + name + "\"");
  }
  int semitone = kSemitone[name[0] - 'A'];
  if (name[1] == '#') {
    ++semitone;
  } else if (name[1] == 'b') {
    // May go to -1, which crosses into the octave below: "Cb4" gives 48, the same as "B-3".
    --semitone;
  } else if (name[1] != '-') {
    throw std::invalid_argument("bad note name \"" + name + "\"");
  }
  // "F#3" is 3 * 12 + 6 + 1 = 43.
  const int note = (name[2] - '0') * 12 + semitone + 1;
  // Accidentals can leave the range at both ends: "Cb0" gives 0, which means no note, and "B#7"
  // gives 97, which is the key-off note.
  if (note < 1 || note > 96) throw std::invalid_argument("note \"" + name + "\" is out of range");
  return static_cast<std::uint8_t>(note);
}

}  // namespace slimtune::testing
