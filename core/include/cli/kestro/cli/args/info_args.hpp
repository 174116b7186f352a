// The field subcommands of `info` (their records are in records.hpp): the
// edit a record stands for and whether a read of it is numbered. Their
// declarations for the parser, refusal options included, are in the source.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestro/cli/args/records.hpp"
#include "kestro/commands/info/info_field_edit.hpp"

namespace kestro::cli {

using commands::ClearableField;
using commands::FieldValue;
using commands::InfoField;
using commands::InfoFieldEdit;
using commands::ListField;
using commands::MetaField;

// Whether a read of a list-valued field is to be numbered.
bool info_field_numbered(const InfoCommand& command);
// The edit the record stands for; a record the parser cannot produce throws
// InternalError.
InfoFieldEdit info_field_edit(InfoCommand command);
InfoFieldEdit list_field_edit(ListField field, std::optional<std::string> set, bool clear, std::optional<std::string> add,
                              std::optional<std::uint64_t> remove);

}  // namespace kestro::cli
