// The CSV writer of every table and matrix output: "," between fields, a
// field quoted only when it holds ",", '"', CR or LF, quotes doubled inside,
// CR LF after each record. A record that would be empty (no field, or one
// empty field) is written as `""` so that it still reads back as a record.
// Every record of one output must have the field count of the first.
//
// The writer encodes into a growable byte buffer. An in-memory output takes
// the buffer whole at the end; a file output drains it whenever it passes
// `kCsvBufferSize` bytes, so memory stays at one buffer.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace plovik::tables {

inline constexpr std::size_t kCsvBufferSize = 8192;

// A record whose field count differs from the first record's.
struct CsvError {
  std::string text;
};

// One field of a record: its text, written behind an apostrophe when
// `guarded` (inside the quotes when the field is quoted).
struct CsvField {
  std::string_view text;
  bool guarded = false;
};

class CsvWriter {
 public:
  std::expected<void, CsvError> write_record(std::span<const std::string_view> fields);
  std::expected<void, CsvError> write_record(std::span<const std::string> fields);
  std::expected<void, CsvError> write_record(std::span<const CsvField> fields);

  // A record written field by field straight into the buffer, for a caller
  // that has its fields one at a time: `open_record`, `append_field` for
  // each field in order, then `close_record`, which checks the field count
  // as `write_record` does and on a mismatch leaves the buffer as it was
  // before the record. `drop_record` forgets an open record.
  void open_record() {
    record_start_ = buffer_.size();
    record_fields_ = 0;
  }
  void append_field(std::string_view text, bool guarded = false);
  std::expected<void, CsvError> close_record();
  void drop_record() { buffer_.resize(record_start_); }

  // The bytes written and not yet drained.
  std::string_view pending() const { return buffer_; }
  // Whether the pending bytes have reached the buffer size.
  bool full() const { return buffer_.size() >= kCsvBufferSize; }
  // Forgets the pending bytes (after the caller has written them out).
  void clear_pending() { buffer_.clear(); }
  // Takes the whole buffer, leaving the writer empty.
  std::string take_bytes() { return std::move(buffer_); }

 private:
  template <typename Field>
  std::expected<void, CsvError> write_fields(std::span<const Field> fields);
  // Whether a record of `fields` fields keeps the first record's count (the
  // first record sets it).
  std::expected<void, CsvError> check_field_count(std::size_t fields);

  std::string buffer_;
  std::size_t field_count_ = 0;
  bool counted_ = false;
  // The open record: where it starts in the buffer, its fields so far.
  std::size_t record_start_ = 0;
  std::size_t record_fields_ = 0;
};

}  // namespace plovik::tables
