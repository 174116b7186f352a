// The field subcommands of `info`: their records, the refusal options that
// reject edits a field does not allow, and the edit a record stands for.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestro/cli/args/argparse.hpp"
#include "kestro/cli/args/value_parsers.hpp"
#include "kestro/commands/info/info_field.hpp"
#include "kestro/utils/iri.hpp"

namespace kestro::cli {

using commands::ClearableField;
using commands::FieldValue;
using commands::InfoField;
using commands::InfoFieldEdit;
using commands::ListField;
using commands::MetaField;

struct InfoCommand {
  struct Name {
    std::optional<std::string> set;
  };
  struct Publisher {
    std::optional<std::string> set;
  };
  struct Description {
    std::optional<std::string> set;
    bool clear = false;
  };
  struct Version {
    std::optional<std::string> set;
    bool no_semver = false;
  };
  struct License {
    std::optional<std::string> set;
    bool no_spdx = false;
    bool clear = false;
  };
  struct ListEdit {
    std::optional<std::string> set;
    bool clear = false;
    std::optional<std::string> add;
    std::optional<std::uint64_t> remove;
    bool numbered = false;
  };
  struct Maintainer : ListEdit {};
  struct Website {
    std::optional<iri::Iri> set;
    bool clear = false;
  };
  struct Topic : ListEdit {};
  struct Usage {
    bool numbered = false;
  };
  struct Index {
    bool numbered = false;
  };
  struct Created {};
  struct Metamodel {
    std::optional<MetamodelKind> set;
    MetamodelRelease release = MetamodelRelease::R20250201;
    std::optional<std::uint32_t> release_custom;
    std::optional<std::string> set_custom;
    bool clear = false;
  };
  struct IncludesDerived {
    std::optional<bool> set;
    bool clear = false;
  };
  struct IncludesImplied {
    std::optional<bool> set;
    bool clear = false;
  };
  struct Checksum {
    bool numbered = false;
  };
  std::variant<Name, Publisher, Description, Version, License, Maintainer, Website, Topic, Usage, Index, Created,
               Metamodel, IncludesDerived, IncludesImplied, Checksum>
      command;

  // Adds the fifteen field subcommands to `info`.
  static void augment_subcommands(Command& info);
  static bool has_subcommand(std::string_view name);
  static std::expected<InfoCommand, ParseError> from_arg_matches(ArgMatches& info_matches);
};

// A refusal option's parser: any use fails as an argument that is not
// accepted, with `message` as the tip.
ValueParser refusal_value_parser(std::string message);

// Whether a read of a list-valued field is to be numbered.
bool info_field_numbered(const InfoCommand& command);
// The edit the record stands for; a record the parser cannot produce throws
// InternalError.
InfoFieldEdit info_field_edit(InfoCommand command);
InfoFieldEdit list_field_edit(ListField field, std::optional<std::string> set, bool clear, std::optional<std::string> add,
                              std::optional<std::uint64_t> remove);

}  // namespace kestro::cli
