// The variants of a sum of project kinds' errors: each says which inner kind
// failed and shows that kind's error exactly (its text, its cause and so its
// whole chain); which kind failed is visible only to code that inspects the
// variant. The dispatch that runs an operation on the kind a sum holds is in
// tagged_dispatch.hpp.
#pragma once

#include "kestro/project/namespace.hpp"

#include <cstddef>
#include <string>

#include "kestro/utils/error.hpp"

namespace kestro::project {

// A variant name usable as a template argument.
template <std::size_t N>
struct VariantName {
  char text[N];
  constexpr VariantName(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
};

// One variant of a wrapper: the inner error, shown as it is.
template <VariantName Name, typename E>
struct Tagged {
  E err;
};

struct TaggedShapes {
  template <VariantName N, typename E>
  static ShownAs text_of(const Tagged<N, E>& v) {
    return {v.err};
  }
  template <VariantName N, typename E>
  static std::string debug_of(const Tagged<N, E>& v) {
    return std::string(N.text) + "(" + v.err.debug() + ")";
  }
};

}  // namespace kestro::project
