/*
 * Translates a lock source into the terms of other parts of the program: an override source that
 * can be written to the project file, or the checksum an environment records. Both functions visit
 * the variant and choose by its alternative at compile time; they keep no state.
 */
#include "kestro/lock/lock_convert.hpp"

#include "source_kinds.hpp"

namespace kestro::lock {

using model::OverrideSource;
using project::EnvProjectChecksum;

// Sizes and digests are dropped, and an index archive comes out as RemoteKpar just like a plain
// remote one, so the result cannot be turned back into the same lock source.
OverrideSource lock_source_to_override(const Source& source) {
  using K = OverrideSource::Kind;
  return std::visit(
      [](const auto& s) -> OverrideSource {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, EditableSource>) return {K::Editable, s.editable};
        if constexpr (std::is_same_v<S, LocalSrcSource>) return {K::LocalSrc, s.src_path};
        if constexpr (std::is_same_v<S, LocalKparSource>) return {K::LocalKpar, s.kpar_path};
        if constexpr (std::is_same_v<S, RemoteKparSource>) return {K::RemoteKpar, s.remote_kpar};
        if constexpr (std::is_same_v<S, IndexKparSource>) return {K::RemoteKpar, s.index_kpar};
        if constexpr (std::is_same_v<S, RemoteSrcSource>) return {K::RemoteSrc, s.remote_src};
        if constexpr (std::is_same_v<S, RemoteGitSource>) return {K::RemoteGit, s.remote_git};
      },
      source);
}

// Chooses by the field an alternative has, not by its type, so a new kind with a `checksum` or
// `kpar_digest` member is covered without a change here. A kind with neither gives nullopt.
std::optional<EnvProjectChecksum> env_checksum_of_source(const Source& source) {
  return std::visit(
      [](const auto& s) -> std::optional<EnvProjectChecksum> {
        if constexpr (requires { s.checksum; }) return EnvProjectChecksum::src(s.checksum);
        if constexpr (requires { s.kpar_digest; }) return EnvProjectChecksum::kpar(s.kpar_digest);
        return std::nullopt;
      },
      source);
}

}  // namespace kestro::lock
