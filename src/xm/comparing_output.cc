#include "xm/comparing_output.h"

#include <algorithm>

#include "xm/format_error.h"

namespace slimtune::xm {
namespace {

// The writer tags every write with the code of its record; bytes without one count as
// sample data.
FormatError CodeOf(int tag) {
  return tag != 0 ? static_cast<FormatError>(tag) : FormatError::kWriteSampleData;
}

}  // namespace

void ComparingOutput::Start(platform::File& original, const ModuleTables& tables, ModuleChanges& changes) {
  original_ = &original;
  tables_ = &tables;
  changes_ = &changes;
  out_ = nullptr;
  const std::int64_t size = original.Size();
  original_size_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  written_ = 0;
  tag_ = 0;
  spans_.clear();
  spans_.push_back({0, 0});
}

ComparingOutput::Outcome ComparingOutput::Finish() {
  if (out_ == nullptr && written_ == original_size_) return Outcome::kUnchanged;
  // The module ends before the original does: all of it is the original's, and it changes
  // all the same.
  if (out_ == nullptr) Diverge();
  return Outcome::kChanged;
}

std::size_t ComparingOutput::Write(const void* buffer, std::size_t count) {
  if (out_ == nullptr && count != 0 && !original_->Matches(written_, buffer, count)) Diverge();
  if (out_ == nullptr) {
    written_ += count;
    return count;
  }
  const std::size_t moved = out_->Write(buffer, count);
  written_ += moved;
  return moved;
}

std::optional<platform::File::Moved> ComparingOutput::CopyFrom(File& source, std::uint64_t count) {
  if (out_ != nullptr) {
    std::optional<Moved> moved = out_->CopyFrom(source, count);
    if (moved) written_ += moved->written;
    return moved;
  }
  // Anything else is read and written, and so compared.
  if (&source != original_ || source.Position() != written_) return std::nullopt;
  // Bytes of the module that would land where they already are: the same bytes, with nothing
  // to read. Only the end of the file can cut them short, as it would cut a real copy short.
  Moved moved;
  moved.written = std::min(count, original_size_ > written_ ? original_size_ - written_ : 0);
  moved.source_ended = moved.written < count;
  written_ += moved.written;
  source.Seek(written_);
  return moved;
}

void ComparingOutput::TagWrites(int tag) {
  tag_ = tag;
  if (out_ != nullptr) {
    out_->TagWrites(tag);
  } else if (spans_.back().start == written_) {
    spans_.back().tag = tag;
  } else if (spans_.back().tag != tag) {
    spans_.push_back({written_, tag});
  }
}

void ComparingOutput::Diverge() {
  // Only a module that changes can sound otherwise to a player that reads its layout otherwise.
  if (tables_->doubtful_layout) RaiseError(*tables_->doubtful_layout);
  platform::File& out = changes_->FirstDifference();
  // The bytes so far are the original's own: they are copied from it, each under its record's
  // tag, and the writer's reading goes on where it was.
  const std::uint64_t resume = original_->Position();
  WriteContext copy{*original_, out, buffer_};
  for (std::size_t i = 0; i < spans_.size(); ++i) {
    const std::uint64_t end = i + 1 < spans_.size() ? spans_[i + 1].start : written_;
    const FormatError code = CodeOf(spans_[i].tag);
    CopyFromModule(copy, spans_[i].start, end - spans_[i].start, ReadFailureOf(code), code);
  }
  out.TagWrites(tag_);
  out_ = &out;
  if (!original_->Seek(resume)) RaiseSystemError(ReadFailureOf(CodeOf(tag_)), original_->LastError());
}

}  // namespace slimtune::xm
