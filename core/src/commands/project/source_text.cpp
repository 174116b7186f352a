#include "kestro/commands/project/source_text.hpp"

#include <array>

#include "kestro/utils/text.hpp"

namespace kestro::commands {

using project::LocalSrcProject;

namespace {

// The most one read asks for.
constexpr std::size_t kReadChunk = std::size_t{64} << 10;

}  // namespace

std::expected<std::string, SourceTextError> read_source_text(const LocalSrcProject& project, std::string_view path) {
  return read_source_text(project.source_opener(), project, path);
}

std::expected<std::string, SourceTextError> read_source_text(const project::LocalSourceOpener& opener,
                                                             const LocalSrcProject& project, std::string_view path) {
  auto reader = opener.read_source(path);
  if (!reader) return std::unexpected(SourceTextError(std::move(reader.error())));
  auto read_failure = [&](IoError io) {
    // read_source resolved this path already, so it resolves again.
    auto file = project.get_source_path(path);
    return std::unexpected(SourceTextError(
        FsIoError(FsIoError::ReadFile{file ? std::move(*file) : project.project_path / path, std::move(io)})));
  };
  // Read through a buffer of the thread's and appended: growing the text
  // itself by a chunk per read would fill each chunk with zeros first.
  thread_local std::array<char, kReadChunk> buffer;
  std::string text;
  for (;;) {
    auto n = (*reader)->read(buffer);
    if (!n) return read_failure(std::move(n.error()));
    if (*n == 0) break;
    text.append(buffer.data(), *n);
  }
  if (!is_valid_utf8(text)) return read_failure(IoError::custom("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace kestro::commands
