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

}  // namespace

void CsvWriter::append_field(std::string_view field) {
  if (!needs_quotes(field)) {
    buffer_.append(field);
    return;
  }
  buffer_.push_back('"');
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
  if (fields.empty() || (fields.size() == 1 && std::string_view(fields[0]).empty())) {
    buffer_.append("\"\"\r\n");
    return {};
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) buffer_.push_back(',');
    append_field(fields[i]);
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

}  // namespace plovik::tables
