// The field subcommands of `info` (their records are in records.hpp): the
// refusal options that reject edits a field does not allow, and the edit a
// record stands for.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestro/cli/args/argparse.hpp"
#include "kestro/cli/args/records.hpp"
#include "kestro/commands/info/info_field_edit.hpp"

namespace kestro::cli {

using commands::ClearableField;
using commands::FieldValue;
using commands::InfoField;
using commands::InfoFieldEdit;
using commands::ListField;
using commands::MetaField;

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
