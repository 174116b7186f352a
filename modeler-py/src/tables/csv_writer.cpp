#include "plovik/tables/csv_writer.hpp"

#include <fmt/format.h>

namespace plovik::tables {

namespace {

bool needs_quotes(std::string_view field) {
  for (char c : field) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

std::string_view text_of(std::string_view field) { return field; }
std::string_view text_of(const std::string& field) { return field; }
std::string_view text_of(const CsvField& field) { return field.text; }
bool is_guarded(std::string_view) { return false; }
bool is_guarded(const std::string&) { return false; }
bool is_guarded(const CsvField& field) { return field.guarded; }

}  // namespace

void CsvWriter::append_field(std::string_view field, bool guarded) {
  if (!needs_quotes(field)) {
    if (guarded) buffer_.push_back('\'');
    buffer_.append(field);
    return;
  }
  buffer_.push_back('"');
  if (guarded) buffer_.push_back('\'');
  for (std::size_t quote = field.find('"'); quote != std::string_view::npos; quote = field.find('"')) {
    buffer_.append(field.substr(0, quote + 1));
    buffer_.push_back('"');
    field.remove_prefix(quote + 1);
  }
  buffer_.append(field);
  buffer_.push_back('"');
}

template <typename Field>
std::expected<void, CsvError> CsvWriter::write_fields(std::span<const Field> fields) {
  if (!counted_) {
    field_count_ = fields.size();
    counted_ = true;
  } else if (fields.size() != field_count_) {
    return std::unexpected(CsvError{fmt::format("found record with {} fields, but the previous record has {} fields",
                                                fields.size(), field_count_)});
  }
  if (fields.empty() || (fields.size() == 1 && text_of(fields[0]).empty() && !is_guarded(fields[0]))) {
    buffer_.append("\"\"\r\n");
    return {};
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) buffer_.push_back(',');
    append_field(text_of(fields[i]), is_guarded(fields[i]));
  }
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
