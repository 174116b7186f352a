// The dispatch over a sum of project kinds: runs an operation on the kind the
// sum holds and tags a failure with that kind's variant of the error sum
// (tagged_error.hpp). A caller of dispatch_canonical includes the checksum
// header of the kinds it computes.
#pragma once

#include "kestro/project/namespace.hpp"

#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "kestro/project/canonicalization_error.hpp"
#include "kestro/project/tagged_error.hpp"

namespace kestro::project {

// Runs `op` on the kind `kinds` holds and tags a failure with that kind's
// variant of `E` (the kind's `error_tag`). Adding a kind adds its
// alternative and its tag; the operations stay as they are.
template <typename E, typename Kinds, typename Op>
auto dispatch_tagged(const Kinds& kinds, Op&& op) {
  return std::visit(
      [&](const auto& kind) {
        using Kind = std::remove_cvref_t<decltype(kind)>;
        auto result = op(kind);
        using T = typename decltype(result)::value_type;
        if (!result) return std::expected<T, E>(std::unexpect, E(typename Kind::error_tag{std::move(result.error())}));
        return std::expected<T, E>(std::move(*result));
      },
      kinds);
}

// The canonical checksum of the kind `kinds` holds, computed as that kind
// computes it, a project failure tagged with the kind's variant of `E`.
template <typename E, typename Kinds, typename Project>
auto dispatch_canonical(const Kinds& kinds, Project&& project_of)
    -> std::expected<std::optional<std::string>, CanonicalizationError<E>> {
  using CE = CanonicalizationError<E>;
  return std::visit(
      [&](const auto& kind) -> std::expected<std::optional<std::string>, CE> {
        using Tag = typename std::remove_cvref_t<decltype(kind)>::error_tag;
        auto result = project_of(kind).checksum_canonical_hex();
        if (result) return std::move(*result);
        return std::unexpected(result.error().map_project_error([](const auto& inner) { return E(Tag{inner}); }));
      },
      kinds);
}

}  // namespace kestro::project
