#include "plovik/tables/csv/csv_writer.hpp"

#include <array>
#include <cstring>

#include <fmt/format.h>

namespace plovik::tables {

namespace {

// The bytes that make a field quoted.
constexpr std::array<bool, 256> kQuoteTriggers = [] {
  std::array<bool, 256> triggers{};
  for (unsigned char c : {',', '"', '\r', '\n'}) triggers[c] = true;
  return triggers;
}();

std::string_view text_of(std::string_view field) { return field; }
std::string_view text_of(const std::string& field) { return field; }
std::string_view text_of(const CsvField& field) { return field.text; }
bool is_guarded(std::string_view) { return false; }
bool is_guarded(const std::string&) { return false; }
bool is_guarded(const CsvField& field) { return field.guarded; }

// Whether a field needs quotes: one look at each of its bytes.
bool needs_quotes(std::string_view field) {
  bool found = false;
  for (const char c : field) found |= kQuoteTriggers[static_cast<unsigned char>(c)];
  return found;
}

char* put(char* out, std::string_view text) {
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Encodes a field that needs quotes at `out`: quotes around it, the
// apostrophe inside them when guarded, each quote in it doubled.
char* encode_quoted(char* out, std::string_view field, bool guarded) {
  *out++ = '"';
  if (guarded) *out++ = '\'';
  while (const void* found = std::memchr(field.data(), '"', field.size())) {
    const auto through = static_cast<std::size_t>(static_cast<const char*>(found) - field.data()) + 1;
    out = put(out, field.substr(0, through));
    *out++ = '"';
    field.remove_prefix(through);
  }
  out = put(out, field);
  *out++ = '"';
  return out;
}

// Encodes one field at `out` and returns the end of what it wrote: at most
// twice the text's size plus three bytes (the quotes and the apostrophe).
// Fields are mostly short and plain, so the bytes are copied as they are
// checked; a field that turns out to need quotes is written again quoted.
char* encode_field(char* out, std::string_view field, bool guarded) {
  char* const begin = out;
  if (guarded) *out++ = '\'';
  for (const char c : field) {
    if (kQuoteTriggers[static_cast<unsigned char>(c)]) return encode_quoted(begin, field, guarded);
    *out++ = c;
  }
  return out;
}

}  // namespace

std::expected<void, CsvError> CsvWriter::check_field_count(std::size_t fields) {
  if (!counted_) {
    field_count_ = fields;
    counted_ = true;
  } else if (fields != field_count_) {
    return std::unexpected(CsvError{
        fmt::format("found record with {} fields, but the previous record has {} fields", fields, field_count_)});
  }
  return {};
}

template <typename Field>
std::expected<void, CsvError> CsvWriter::write_fields(std::span<const Field> fields) {
  if (auto counted = check_field_count(fields.size()); !counted) return counted;
  if (fields.empty() || (fields.size() == 1 && text_of(fields[0]).empty() && !is_guarded(fields[0]))) {
    buffer_.append("\"\"\r\n");
    return {};
  }
  // The record is encoded straight into the buffer, grown once to the
  // longest the record can become (every field quoted, every byte a doubled
  // quote, a delimiter after each) and cut back to what was written.
  std::size_t bound = 2;
  for (const Field& field : fields) bound += 2 * text_of(field).size() + 4;
  const std::size_t start = buffer_.size();
  buffer_.resize_and_overwrite(start + bound, [&](char* data, std::size_t) {
    char* out = data + start;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i != 0) *out++ = ',';
      out = encode_field(out, text_of(fields[i]), is_guarded(fields[i]));
    }
    *out++ = '\r';
    *out++ = '\n';
    return static_cast<std::size_t>(out - data);
  });
  return {};
}

void CsvWriter::append_field(std::string_view text, bool guarded) {
  const bool quoted = needs_quotes(text);
  const std::size_t start = buffer_.size();
  // A delimiter, the quotes and the apostrophe, and each byte at most twice.
  const std::size_t bound = 4 + (quoted ? 2 * text.size() : text.size());
  buffer_.resize_and_overwrite(start + bound, [&](char* data, std::size_t) {
    char* out = data + start;
    if (record_fields_ != 0) *out++ = ',';
    if (quoted) {
      out = encode_quoted(out, text, guarded);
    } else {
      if (guarded) *out++ = '\'';
      out = put(out, text);
    }
    return static_cast<std::size_t>(out - data);
  });
  ++record_fields_;
}

std::expected<void, CsvError> CsvWriter::close_record() {
  if (auto counted = check_field_count(record_fields_); !counted) {
    drop_record();
    return counted;
  }
  // A record that would be empty is written as `""`, as `write_record` does.
  if (record_fields_ <= 1 && buffer_.size() == record_start_) buffer_.append("\"\"");
  buffer_.append("\r\n");
  return {};
}

std::expected<void, CsvError> CsvWriter::write_record(std::span<const std::string_view> fields) {
  return write_fields(fields);
}

std::expected<void, CsvError> CsvWriter::write_record(std::span<const std::string> fields) {
  return write_fields(fields);
}

std::expected<void, CsvError> CsvWriter::write_record(std::span<const CsvField> fields) {
  return write_fields(fields);
}

}  // namespace plovik::tables
