// A JSON reading error and the result of a read, apart from the reader
// (json_reader.hpp): the error families that hold one, and the declarations
// of functions that read, need only these.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <utility>

#include "kestro/utils/error.hpp"

namespace kestro::json {

// A reading error: a message and the position where reading stopped.
// Errors made by a record reader (missing or duplicate fields) have no
// position until the enclosing container gives them one.
class JsonError : public Error {
 public:
  explicit JsonError(std::string text) : text_(std::move(text)) {}
  JsonError(std::string text, size_t line, size_t column) : text_(std::move(text)), line_(line), column_(column) {}
  const std::string& text() const { return text_; }
  size_t line() const { return line_; }
  size_t column() const { return column_; }
  bool has_position() const { return line_ != 0; }
  // "{text} at line {line} column {column}".
  std::string message() const override;

 private:
  std::string text_;
  size_t line_ = 0;
  size_t column_ = 0;
};

template <typename T>
using Result = std::expected<T, JsonError>;

}  // namespace kestro::json
