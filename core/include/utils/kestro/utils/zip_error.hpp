// The failure of a zip operation. Apart from the zip reader (zip_reader.hpp,
// with its archive and entry readers) so that the errors wrapping it need
// neither.
#pragma once

#include <string>
#include <variant>

#include "kestro/utils/error.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::zip {

// The failure of a zip operation, one variant per kind.
struct ZipErrorVariants {
  // The file could not be opened or read.
  struct Io { IoError io; };
  // The bytes are no zip archive, or a corrupt one.
  struct InvalidArchive { std::string detail; };
  // A zip feature this reader does not handle.
  struct UnsupportedArchive { std::string detail; };
  // No entry of the requested name.
  struct FileNotFound {};
  using Sum = std::variant<Io, InvalidArchive, UnsupportedArchive, FileNotFound>;
};

// "invalid zip archive: {detail}", "unsupported zip archive: {detail}",
// "specified file not found in archive", or the I/O error's text; the debug
// form is "ZipError::{variant}({text})". No cause.
class ZipError : public ErrorSum<ZipError, ZipErrorVariants> {
 public:
  using ErrorSum::ErrorSum;
  static ZipError io(IoError error) { return Io{std::move(error)}; }
  static ZipError invalid(std::string detail) { return InvalidArchive{std::move(detail)}; }
  static ZipError unsupported(std::string detail) { return UnsupportedArchive{std::move(detail)}; }
  static ZipError not_found() { return FileNotFound{}; }

  bool is_not_found() const { return holds<FileNotFound>(); }
  // The I/O error of an Io failure, else null.
  const IoError* io_error() const {
    const auto* io = get_if<Io>();
    return io ? &io->io : nullptr;
  }

  static std::string text_of(const Io& v) { return v.io.message(); }
  static std::string text_of(const InvalidArchive& v) { return "invalid zip archive: " + v.detail; }
  static std::string text_of(const UnsupportedArchive& v) { return "unsupported zip archive: " + v.detail; }
  static std::string text_of(const FileNotFound&) { return "specified file not found in archive"; }
  static std::string debug_of(const Io& v) { return "ZipError::Io(" + text_of(v) + ")"; }
  static std::string debug_of(const InvalidArchive& v) { return "ZipError::InvalidArchive(" + text_of(v) + ")"; }
  static std::string debug_of(const UnsupportedArchive& v) {
    return "ZipError::UnsupportedArchive(" + text_of(v) + ")";
  }
  static std::string debug_of(const FileNotFound& v) { return "ZipError::FileNotFound(" + text_of(v) + ")"; }
};

}  // namespace kestro::zip

// Compiled once, in zip_error.cpp.
extern template class kestro::ErrorSum<kestro::zip::ZipError, kestro::zip::ZipErrorVariants>;
