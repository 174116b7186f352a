// Copying one project, of any storage kind, into a directory laid out as a
// local source project: both records, every file its metadata names, and,
// where the source has them, its README and licence texts. The copy judges
// nothing: no checksum is computed and no licence policy applied.
#pragma once

#include "kestro/env/namespace.hpp"

#include <cerrno>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestro/env/install_error.hpp"
#include "kestro/project/local_kpar.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/project/read_project.hpp"
#include "kestro/project/record_files.hpp"
#include "kestro/project/source_reader.hpp"
#include "kestro/utils/sha256.hpp"

namespace kestro::env {

// Every file the metadata names: the keys of `checksum`, then the values of
// `index`, each distinct text once, in order of first appearance.
std::vector<std::string> source_paths(const model::InterchangeProjectMetadataRaw& meta);

// The licence texts a `license` expression asks for, "LICENSES/{id}.txt" for
// every licence and exception identifier in order of first appearance. An
// expression the strict reader refuses gives none and one DEBUG line.
std::vector<std::string> licence_text_paths(std::string_view license);

// The DEBUG lines for an optional file that the source cannot deliver: the
// path with the error's text, then one "  caused by: " line per cause.
void log_unreadable_optional(std::string_view path, const Error& err);

namespace detail {

// A failure of the source read: a project kind's own error as it stands,
// an archive's error read for a downloaded archive as that kind's.
template <typename E, typename T>
E source_error(T err) {
  if constexpr (std::is_same_v<T, E>) return err;
  else return E(typename E::KPar{std::move(err)});
}

// Copies one file from the source into the target. Absent when the source
// cannot open it (`required` off: logged and skipped).
template <typename E, typename S>
std::expected<void, InstallationError<E>> copy_one(const S& source, const project::LocalSrcProject& target,
                                                   std::string_view path, bool required) {
  using Err = InstallationError<E>;
  auto reader = source.read_source(path);
  if (!reader) {
    E err = source_error<E>(std::move(reader.error()));
    if (required) return std::unexpected(Err(typename Err::ProjectRead{std::move(err)}));
    log_unreadable_optional(path, err);
    return {};
  }
  if (auto written = target.write_source(path, **reader); !written)
    return std::unexpected(Err(typename Err::EnvWrite{std::move(written.error())}));
  return {};
}

// The copy of clone_project_into from `source`, which reads the records and
// files; its failures are reported as failures of a project of error `E`.
template <typename E, typename S>
std::expected<project::ProjectRecords, InstallationError<E>> clone_from(const S& source,
                                                                        const project::LocalSrcProject& target,
                                                                        project::RecordWrite record_write) {
  using Err = InstallationError<E>;
  auto records = source.get_project();
  if (!records) return std::unexpected(Err(typename Err::ProjectRead{source_error<E>(std::move(records.error()))}));
  auto& [info, meta] = *records;
  if (!info && !meta)
    return std::unexpected(Err(typename Err::IncompleteSource{"missing `.project.json` and `.meta.json`"}));
  if (!info) return std::unexpected(Err(typename Err::IncompleteSource{"missing `.project.json`"}));
  if (!meta) return std::unexpected(Err(typename Err::IncompleteSource{"missing `.meta.json`"}));
  if (auto w = write_project_info(target, *info, true, record_write); !w)
    return std::unexpected(Err(typename Err::EnvWrite{std::move(w.error())}));
  if (auto w = write_project_meta(target, *meta, true, record_write); !w)
    return std::unexpected(Err(typename Err::EnvWrite{std::move(w.error())}));
  for (const std::string& path : source_paths(*meta))
    if (auto copied = copy_one<E>(source, target, path, true); !copied) return std::unexpected(std::move(copied.error()));
  if (auto copied = copy_one<E>(source, target, "README.md", false); !copied)
    return std::unexpected(std::move(copied.error()));
  if (info->license)
    for (const std::string& path : licence_text_paths(*info->license))
      if (auto copied = copy_one<E>(source, target, path, false); !copied)
        return std::unexpected(std::move(copied.error()));
  return std::move(*records);
}

}  // namespace detail

// `source` as one copy reads it, the bytes of each file hashed as they pass
// to the copy: the records it read, and the SHA-256 of each file as it was
// last read to its end, by the path the copy asked for. So what was copied
// can be checked against a checksum with no second read of the source,
// which may have changed since. Read by one copy at a time; lives no longer
// than `source`.
template <typename P>
class DigestingSource {
 public:
  using error_type = typename P::error_type;

  explicit DigestingSource(const P& source) : source_(source) {}
  DigestingSource(const DigestingSource&) = delete;
  DigestingSource& operator=(const DigestingSource&) = delete;

  auto get_project() const {
    auto records = source_.get_project();
    if (records) records_ = *records;
    return records;
  }
  std::expected<project::SourceReaderPtr, error_type> read_source(std::string_view path) const {
    auto reader = source_.read_source(path);
    if (!reader) {
      failed_.emplace(Failed{std::string(path), std::nullopt});
      return std::unexpected(std::move(reader.error()));
    }
    // Read again (an index entry that is also the README): the digest is
    // of the bytes this read copies over the first.
    if (auto it = digests_.find(path); it != digests_.end()) digests_.erase(it);
    return project::SourceReaderPtr(std::make_unique<Reader>(std::move(*reader), *this, std::string(path)));
  }

  // The records as the copy read them; none before.
  const std::optional<project::ProjectRecords>& records() const { return records_; }
  // The SHA-256 of the file at `path` as the copy read it to its end; null
  // when it did not.
  const Sha256Digest* digest(std::string_view path) const {
    auto it = digests_.find(path);
    return it == digests_.end() ? nullptr : &it->second;
  }
  // The file whose opening or reading failed last: its path, and the read's
  // error when the file opened.
  struct Failed {
    std::string path;
    std::optional<IoError> read;
  };
  const std::optional<Failed>& failed() const { return failed_; }

 private:
  class Reader final : public project::SourceReader {
   public:
    Reader(project::SourceReaderPtr inner, const DigestingSource& owner, std::string path)
        : inner_(std::move(inner)), owner_(owner), path_(std::move(path)) {}
    std::expected<std::size_t, IoError> read(std::span<char> buffer) override {
      auto n = inner_->read(buffer);
      if (!n) {
        if (n.error().code() != EINTR) owner_.failed_.emplace(Failed{path_, n.error()});
      } else if (*n == 0) {
        if (!ended_) owner_.digests_.insert_or_assign(path_, hash_.finish());
        ended_ = true;
      } else {
        hash_.update(std::string_view(buffer.data(), *n));
      }
      return n;
    }
    std::optional<std::size_t> known_size() const override { return inner_->known_size(); }

   private:
    project::SourceReaderPtr inner_;
    const DigestingSource& owner_;
    std::string path_;
    Sha256 hash_;
    bool ended_ = false;
  };

  const P& source_;
  mutable std::optional<project::ProjectRecords> records_;
  mutable std::map<std::string, Sha256Digest, std::less<>> digests_;
  mutable std::optional<Failed> failed_;
};

// Copies `source` into the existing root directory of `target`. Records are
// written anew (overwriting), then every file of `source_paths`, then
// `README.md` and the licence texts when the source has them. The first
// failure is returned; what was written before it stays. `record_write`
// says how the records are written (straight in for a staging tree). An
// archive is read once for the whole copy, its files straight from it.
template <typename P>
std::expected<project::ProjectRecords, InstallationError<typename P::error_type>> clone_project_into(
    const P& source, const project::LocalSrcProject& target,
    project::RecordWrite record_write = project::RecordWrite::Atomic) {
  using E = typename P::error_type;
  if constexpr (requires { source.entry_source(); }) {
    using Err = InstallationError<E>;
    auto entries = source.entry_source();
    if (!entries) return std::unexpected(Err(typename Err::ProjectRead{std::move(entries.error())}));
    return detail::clone_from<E>(*entries, target, record_write);
  } else {
    return detail::clone_from<E>(source, target, record_write);
  }
}

}  // namespace kestro::env
