// How choosing one version of a usage failed, apart from the choice itself:
// the commands that choose (`env install`, `clone`) hold this error in
// theirs, and need its shape, not the resolvers the choice is generic over.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <string>
#include <variant>

#include "kestro/commands/command_error.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::commands {

// How choosing one version of a usage failed: the resolver's answer for the
// usage, the version asked for, or no candidate taken. The resolver's own
// failure is shared, as the choice is generic over resolvers.
struct VersionChoiceVariants {
  struct UnsupportedLocatorType {
    std::string usage;
    std::string reason;
    bool operator==(const UnsupportedLocatorType&) const = default;
  };
  // `cause`: what the candidates tried said, none when there were none.
  struct UsageNotFound {
    std::string usage;
    std::string reason;
    ErrorPtr cause = nullptr;
    bool operator==(const UsageNotFound&) const = default;
  };
  struct UsageNotResolvable {
    std::string usage;
    std::string reason;
    bool operator==(const UsageNotResolvable&) const = default;
  };
  struct RequestedVersionNotSemVer {
    std::string version;
    std::string reason;
    bool operator==(const RequestedVersionNotSemVer&) const = default;
  };
  struct NoCandidate { ProjectLocatorError err; };
  struct Resolver { ErrorPtr err; };
  using Sum = std::variant<UnsupportedLocatorType, UsageNotFound, UsageNotResolvable, RequestedVersionNotSemVer,
                           NoCandidate, Resolver>;
};

class VersionChoiceError : public ErrorSum<VersionChoiceError, VersionChoiceVariants>, WrappedTexts {
 public:
  using ErrorSum::ErrorSum;
  using WrappedTexts::text_of;
  static std::string text_of(const UnsupportedLocatorType& v);
  static std::string text_of(const UsageNotFound& v);
  static const Error* cause_of(const UsageNotFound& v) { return v.cause.get(); }
  static std::string text_of(const UsageNotResolvable& v);
  static std::string text_of(const RequestedVersionNotSemVer& v);
};

}  // namespace kestro::commands

// Compiled once, in version_choice.cpp.
extern template class kestro::ErrorSum<kestro::commands::VersionChoiceError, kestro::commands::VersionChoiceVariants>;
