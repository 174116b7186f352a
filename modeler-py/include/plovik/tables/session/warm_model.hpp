// What decides whether a session's warm model still fits a request: the
// normalised file list, each file's stamp (modification time and size) and
// the content digests that let a touched but unchanged file keep the model.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plovik/tables/session/session_state.hpp"

namespace plovik::tables {

// One entry per given path text, in the given order.
using FileStamps = std::vector<std::pair<std::string, FileStamp>>;

// Each path canonical (absolute, links resolved; as written when that
// fails), sorted in `path_order`, and of paths equal under it the first.
std::vector<std::string> normalize_model_paths(std::vector<std::string> paths);

// The stamp of the file a path leads to (links followed).
FileStamp read_file_stamp(const std::string& path);
FileStamps snapshot_file_stamps(const std::vector<std::string>& paths);
// Whether every file still has the stamp recorded for it.
bool stamps_unchanged(const FileStamps& stamps);
// Two file lists of equal length whose paths are equal one by one.
bool same_path_lists(const std::vector<std::string>& a, const std::vector<std::string>& b);
bool same_roots(const std::optional<std::string>& a, const std::optional<std::string>& b);

// SHA-256 of "<unreadable>", a zero byte and the path's text: the digest of
// a file that exists but cannot be read.
ContentDigest unreadable_file_digest(std::string_view path);
// SHA-256 of the file's bytes, from the session's cache while its stamp is
// unchanged.
ContentDigest file_content_digest(SessionState& state, const std::string& path);
// The content digest of a list: per-file digests fed in `path_order` as the
// path's text, a zero byte and the 32 digest bytes. Prunes the cache to the
// list.
ContentDigest fingerprint_model_files(SessionState& state, const std::vector<std::string>& paths);
ContentDigest combine_file_digests(std::vector<std::pair<std::string, ContentDigest>> digests);
// Fingerprints the list and records the digest; the generation rises when
// it differs from the one recorded before (or none was).
ContentDigest record_model_digest(SessionState& state, const std::vector<std::string>& paths);

}  // namespace plovik::tables
