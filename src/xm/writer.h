// Writes the optimised module from the tables, copying the kept sample data (and every
// record byte the program does not keep in memory) from the module file.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "xm/format_error.h"
#include "xm/module.h"

namespace slimtune::xm {

inline constexpr std::size_t kCopyBufferSize = 8192;
// Files that copy by themselves are given at most this much a call (the temporary file's
// write buffer), so that a signal is seen between two such pieces.
inline constexpr std::uint64_t kCopyChunkSize = std::uint64_t{1} << 20;

struct WriteContext {
  platform::File& in;   // the module file
  platform::File& out;  // the temporary file, empty before WriteHeader
  std::uint8_t (&copy_buffer)[kCopyBufferSize];
};

// The code of a failed write: that of the record the first byte that could not be written
// belongs to (the file keeps it for the bytes it buffers), else `code`.
FormatError WriteFailure(const platform::File& file, FormatError code);
// Ends the run with that code and the file's reason for the failure.
[[noreturn]] void RaiseWriteFailure(const platform::File& file, FormatError code);

// Copies `count` bytes from `position` of the module file to the output, as the writer copies
// every byte it does not hold in memory; a short read or write ends the run with these codes.
void CopyFromModule(WriteContext& context, std::uint64_t position, std::uint64_t count,
                    FormatError read_error, FormatError write_error);
// The code of a record that can't be read, by the code of one that can't be written.
FormatError ReadFailureOf(FormatError write_code);

void WriteHeader(ModuleTables& tables, WriteContext& context);
void WritePatterns(ModuleTables& tables, WriteContext& context);
// Every instrument with its samples, then the bytes that followed the module.
void WriteInstruments(ModuleTables& tables, WriteContext& context);

}  // namespace slimtune::xm
