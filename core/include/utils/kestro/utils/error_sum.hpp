// Error types as closed sums: one small payload struct per variant, holding
// exactly that variant's fields and named as the variant, and one overload
// set each for the display text, the debug form and (where there is one)
// the cause.
//
//   struct LockVariants {
//     struct Busy { std::string path; };
//     struct Broken { std::string path; IoError io; };
//     using Sum = std::variant<Busy, Broken>;
//   };
//   class LockError : public ErrorSum<LockError, LockVariants> {
//    public:
//     using ErrorSum::ErrorSum;
//     static std::string text_of(const Busy& v) { return fmt::format("`{}` is locked", v.path); }
//     static std::string text_of(const Broken& v) { return "lock broken: " + v.io.message(); }
//     static std::string debug_of(const Busy& v) { return fmt::format("Busy({})", debug_quote(v.path)); }
//     static std::string debug_of(const Broken& v) { ... }
//     static const Error* cause_of(const Broken& v) { return &v.io; }  // other variants: no cause
//   };
//
//   LockError e = LockError::Busy{"/env"};
//   if (const auto* b = e.get_if<LockError::Broken>()) ...
//
// The payload names live in the `Variants` struct, which the error derives
// from, so they read `LockError::Busy`. Variants shared by several error
// types live in a common base of their `Variants` structs, together with
// their texts. `debug_of` may be left out (the debug form is then the
// display text); `cause_of` is looked up per variant and defaults to none.
// A variant with advice returns its text as a `HintedText` (`with_hint`):
// the text is the display text and the hints are the error's `hints()`.
// Advice is never copied from a wrapped error: the edge collects the hints
// of every error of the chain, so a variant makes the error it wraps
// reachable in one of four ways, each said by an overload, never by a
// member's name:
//   - `cause_of`: the wrapped error is the cause, listed after the text;
//   - `head_cause_of`: the text shows the wrapped error's text, and the
//     wrapped error's causes are listed after it;
//   - `text_cause_of`: the text shows all of the wrapped error it shows (its
//     text, or its whole chain when `text_of` returns a `ChainInText`, which
//     the sum renders from the kept error); renderers list no cause after it;
//   - `text_of` returning `ShownAs`: the variant is the wrapped error as it
//     stands: its text, cause and hints are that error's.
// A sum is built from exactly one of its payloads: building it from anything
// else does not compile. Conversions between sums are named functions.
// A payload holds the errors it wraps as values of their own types; a shared
// `ErrorPtr` only where the type cannot be named at that layer, with a comment
// saying why. Debug forms are built with the helpers of text.hpp
// (`debug_quote`, `debug_list`, `debug_option`).
//
// Every source that builds or copies an error needs its sum's vtable, and so
// the three visits over every variant's text, and its copy, move and
// destruction, which visit every variant as well: a header that declares the
// error follows it with `extern template class kestro::ErrorSum<E, EVariants>;`
// and the error's source instantiates it (`template class ...`) once. A sum
// over a parameter (`RetrievalError<R, P>`) does so for each argument used.
//
// The one other shape is the parsers' error (JSON, TOML, IRI, semantic
// versions, RFC 3339 timestamps): a text and a position in the input, no
// variants, because what a caller does with a syntax error is show it.
#pragma once

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kestro/utils/error.hpp"

namespace kestro {

// Whether P is exactly one of the alternatives of the variant Sum.
template <typename P, typename Sum>
inline constexpr bool is_sum_alternative = false;
template <typename P, typename... Alternatives>
inline constexpr bool is_sum_alternative<P, std::variant<Alternatives...>> = (std::is_same_v<P, Alternatives> || ...);

namespace error_sum_detail {

constexpr std::size_t largest(std::initializer_list<std::size_t> sizes) {
  std::size_t most = 1;
  for (std::size_t s : sizes) most = s > most ? s : most;
  return most;
}

// What a sum's storage needs of its alternatives. `Variants::Sum` names them
// as a `std::variant` type, which is never instantiated: the sum keeps its
// payload in storage of its own, as a class holding a variant would cost
// every source that names the error the variant's whole class machinery.
template <typename Sum>
struct Alternatives;
template <typename... A>
struct Alternatives<std::variant<A...>> {
  static constexpr std::size_t count = sizeof...(A);
  static constexpr std::size_t size = largest({sizeof(A)...});
  static constexpr std::size_t align = largest({alignof(A)...});
  template <typename P>
  static constexpr std::size_t index_of() {
    constexpr bool same[] = {std::is_same_v<P, A>...};
    std::size_t i = 0;
    while (i < sizeof...(A) && !same[i]) ++i;
    return i;
  }
  template <std::size_t I>
  using At = std::variant_alternative_t<I, std::variant<A...>>;
  static constexpr bool nothrow_move = (std::is_nothrow_move_constructible_v<A> && ...);
};

}  // namespace error_sum_detail

template <typename Derived, typename Variants>
class ErrorSum : public Error, public Variants {
  using Alts = error_sum_detail::Alternatives<typename Variants::Sum>;

 public:
  using Sum = typename Variants::Sum;

  template <typename P>
    requires is_sum_alternative<std::remove_cvref_t<P>, Sum>
  ErrorSum(P&& payload) : index_(Alts::template index_of<std::remove_cvref_t<P>>()) {
    ::new (static_cast<void*>(storage_)) std::remove_cvref_t<P>(std::forward<P>(payload));
  }

  // Declared here and defined below the class, not inline: copying, moving
  // and destroying visit every variant too, and an error whose sum is
  // declared `extern template` then has them compiled in its own source only.
  // A copy may throw (payloads hold strings); a move never does, which the
  // definitions check of every payload, so that a source naming the error
  // weighs no payload's traits.
  ErrorSum(const ErrorSum& other);
  ErrorSum(ErrorSum&& other) noexcept;
  ErrorSum& operator=(const ErrorSum& other);
  ErrorSum& operator=(ErrorSum&& other) noexcept;
  ~ErrorSum() override;

  // The position of the held variant among the alternatives of `Sum`.
  std::size_t index() const { return index_; }
  template <typename P>
  bool holds() const {
    static_assert(is_sum_alternative<P, Sum>, "not a variant of this error");
    return index_ == Alts::template index_of<P>();
  }
  template <typename P>
  const P* get_if() const {
    return holds<P>() ? std::launder(reinterpret_cast<const P*>(storage_)) : nullptr;
  }
  // Calls `f` with the held payload; `f` returns one type for every variant.
  template <typename F>
  decltype(auto) visit(F&& f) const {
    return dispatch(f, storage_, std::make_index_sequence<Alts::count>{});
  }

  // Defined below the class, not inline: an error whose header declares its
  // sum `extern template` has them compiled once, in its own source.
  std::string message() const override;
  std::string debug() const override;
  const Error* cause() const override;
  CauseShown cause_shown() const override;
  std::vector<std::string> hints() const override;

  friend bool operator==(const Derived& a, const Derived& b) {
    return a.index() == b.index() && a.visit([&b](const auto& p) {
      return p == *b.template get_if<std::remove_cvref_t<decltype(p)>>();
    });
  }

 private:
  // Calls `f` with the payload in `storage` as the alternative at `index_`,
  // through a table of one entry per alternative.
  template <typename F, typename Storage, std::size_t... I>
  decltype(auto) dispatch(F& f, Storage* storage, std::index_sequence<I...>) const {
    using First = std::conditional_t<std::is_const_v<Storage>, const typename Alts::template At<0>&,
                                     typename Alts::template At<0>&&>;
    using R = std::invoke_result_t<F&, First>;
    using Entry = R (*)(F&, Storage*);
    static constexpr Entry table[] = {+[](F& fn, Storage* s) -> R {
      using P = typename Alts::template At<I>;
      if constexpr (std::is_const_v<Storage>)
        return fn(*std::launder(reinterpret_cast<const P*>(s)));
      else
        return fn(std::move(*std::launder(reinterpret_cast<P*>(s))));
    }...};
    return table[index_](f, storage);
  }
  // Moves the payload of `other` into this error's empty storage.
  void take(ErrorSum& other) noexcept;
  void destroy() noexcept;

  alignas(Alts::align) unsigned char storage_[Alts::size];
  unsigned char index_;
};

template <typename Derived, typename Variants>
ErrorSum<Derived, Variants>::ErrorSum(const ErrorSum& other)
    : Error(other), Variants(other), index_(other.index_) {
  other.visit([this](const auto& p) { ::new (static_cast<void*>(storage_)) std::remove_cvref_t<decltype(p)>(p); });
}
template <typename Derived, typename Variants>
ErrorSum<Derived, Variants>::ErrorSum(ErrorSum&& other) noexcept
    : Error(std::move(other)), Variants(std::move(other)), index_(other.index_) {
  take(other);
}
template <typename Derived, typename Variants>
ErrorSum<Derived, Variants>& ErrorSum<Derived, Variants>::operator=(const ErrorSum& other) {
  // Copied aside first: a copy that throws leaves this error as it was.
  if (this != &other) *this = ErrorSum(other);
  return *this;
}
template <typename Derived, typename Variants>
ErrorSum<Derived, Variants>& ErrorSum<Derived, Variants>::operator=(ErrorSum&& other) noexcept {
  if (this == &other) return *this;
  destroy();
  take(other);
  index_ = other.index_;
  return *this;
}
template <typename Derived, typename Variants>
ErrorSum<Derived, Variants>::~ErrorSum() {
  destroy();
}
template <typename Derived, typename Variants>
void ErrorSum<Derived, Variants>::take(ErrorSum& other) noexcept {
  static_assert(Alts::nothrow_move, "every payload moves without throwing");
  auto place = [this](auto&& p) {
    using P = std::remove_cvref_t<decltype(p)>;
    ::new (static_cast<void*>(storage_)) P(std::move(p));
  };
  other.dispatch(place, other.storage_, std::make_index_sequence<Alts::count>{});
}
template <typename Derived, typename Variants>
void ErrorSum<Derived, Variants>::destroy() noexcept {
  auto end = [](auto&& p) {
    using P = std::remove_cvref_t<decltype(p)>;
    p.~P();
  };
  dispatch(end, storage_, std::make_index_sequence<Alts::count>{});
}

// The text of a variant that shows as the error it wraps, as it stands.
struct ShownAs {
  const Error& error;
};

namespace error_sum_detail {
inline std::string text_part(std::string text) { return text; }
inline std::string text_part(HintedText text) { return std::move(text.text); }

// The error whose whole chain a variant's text shows. A template of its
// own, so that the sum's member is looked up only for a variant whose text
// holds a chain: clang looks up a name of the concrete sum at once, even in
// a branch the visit discards.
template <typename D, typename P>
const Error* text_cause(const P& p) {
  static_assert(requires { D::text_cause_of(p); }, "a chain in a text needs the error it renders");
  return D::text_cause_of(p);
}

}  // namespace error_sum_detail

template <typename Derived, typename Variants>
std::string ErrorSum<Derived, Variants>::message() const {
  return visit([](const auto& p) -> std::string {
    if constexpr (std::is_same_v<decltype(Derived::text_of(p)), ShownAs>) {
      return Derived::text_of(p).error.message();
    } else if constexpr (std::is_same_v<decltype(Derived::text_of(p)), ChainInText>) {
      ChainInText text = Derived::text_of(p);
      return std::move(text.before) + render_error_chain(*error_sum_detail::text_cause<Derived>(p)) + text.after;
    } else {
      return error_sum_detail::text_part(Derived::text_of(p));
    }
  });
}
template <typename Derived, typename Variants>
std::vector<std::string> ErrorSum<Derived, Variants>::hints() const {
  return visit([](const auto& p) -> std::vector<std::string> {
    if constexpr (std::is_same_v<decltype(Derived::text_of(p)), ShownAs>) {
      return Derived::text_of(p).error.hints();
    } else {
      using Text = decltype(Derived::text_of(p));
      if constexpr (std::is_same_v<Text, HintedText> || std::is_same_v<Text, ChainInText>)
        return Derived::text_of(p).hints;
      else
        return {};
    }
  });
}
template <typename Derived, typename Variants>
std::string ErrorSum<Derived, Variants>::debug() const {
  return visit([this](const auto& p) -> std::string {
    if constexpr (requires { Derived::debug_of(p); })
      return Derived::debug_of(p);
    else
      return message();
  });
}
template <typename Derived, typename Variants>
const Error* ErrorSum<Derived, Variants>::cause() const {
  return visit([](const auto& p) -> const Error* {
    constexpr int ways = int(requires { Derived::cause_of(p); }) + int(requires { Derived::text_cause_of(p); }) +
                         int(requires { Derived::head_cause_of(p); }) + int(std::is_same_v<decltype(Derived::text_of(p)), ShownAs>);
    static_assert(ways <= 1, "a variant reaches the error it wraps in one way");
    if constexpr (std::is_same_v<decltype(Derived::text_of(p)), ShownAs>)
      return Derived::text_of(p).error.cause();
    else if constexpr (requires { Derived::cause_of(p); })
      return Derived::cause_of(p);
    else if constexpr (requires { Derived::text_cause_of(p); })
      return Derived::text_cause_of(p);
    else if constexpr (requires { Derived::head_cause_of(p); })
      return Derived::head_cause_of(p);
    else
      return nullptr;
  });
}
template <typename Derived, typename Variants>
Error::CauseShown ErrorSum<Derived, Variants>::cause_shown() const {
  return visit([](const auto& p) -> CauseShown {
    if constexpr (std::is_same_v<decltype(Derived::text_of(p)), ShownAs>)
      return Derived::text_of(p).error.cause_shown();
    else if constexpr (requires { Derived::text_cause_of(p); })
      return CauseShown::InText;
    else if constexpr (requires { Derived::head_cause_of(p); })
      return CauseShown::HeadInText;
    else
      return CauseShown::Listed;
  });
}

}  // namespace kestro
