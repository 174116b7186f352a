// The field subcommands of info: one field of `.project.json` or
// `.meta.json` read, or changed and the file rewritten whole (what a
// subcommand asks is in info_field_edit.hpp).
#pragma once

#include "kestro/commands/namespace.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestro/commands/info/info_field_edit.hpp"
#include "kestro/model/record_types.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::project {
class LocalSrcProject;
class LocalKparProject;
}  // namespace kestro::project

namespace kestro::commands {

// What a read found: the record that holds the field asked for. An edit
// finds nothing.
struct InfoFieldReading {
  std::optional<model::InterchangeProjectInfoRaw> info;
  std::optional<model::InterchangeProjectMetadataRaw> meta;
};

// Why a field subcommand failed. `file` names the record file; `err` is the
// failure under it, its chain shown on the one line (of a source directory's
// or an archive's own error type, so shared); `item` is the singular of a
// list field's name.
struct InfoFieldVariants {
  struct RecordUnreadable { std::string file; ErrorPtr err; };
  struct RecordInvalid { std::string file; };
  struct RecordUnwritable { std::string file; ErrorPtr err; };
  struct ZeroListIndex { std::string item; };
  struct RemoveFromEmptyList { std::string item; std::uint64_t index; };
  struct RemoveBeyondList { std::string item; std::uint64_t index; std::uint64_t size; };
  struct EditOfArchive { std::string operation; };
  using Sum = std::variant<RecordUnreadable, RecordInvalid, RecordUnwritable, ZeroListIndex, RemoveFromEmptyList,
                           RemoveBeyondList, EditOfArchive>;
};
class InfoFieldError : public ErrorSum<InfoFieldError, InfoFieldVariants> {
 public:
  using ErrorSum::ErrorSum;
  static ChainInText text_of(const RecordUnreadable& v);
  static std::string text_of(const RecordInvalid& v);
  static ChainInText text_of(const RecordUnwritable& v);
  static const Error* text_cause_of(const RecordUnreadable& v) { return v.err.get(); }
  static const Error* text_cause_of(const RecordUnwritable& v) { return v.err.get(); }
  static std::string text_of(const ZeroListIndex& v);
  static std::string text_of(const RemoveFromEmptyList& v);
  static std::string text_of(const RemoveBeyondList& v);
  static std::string text_of(const EditOfArchive& v);
};

// A source directory: every edit is allowed. Both record files are read,
// so either one being unreadable fails the read; an edit that fails leaves
// the file as it was, otherwise the file is rewritten whole. Setting a
// licence logs a note on the licence files a project should carry.
std::expected<InfoFieldReading, InfoFieldError> command_info_field(const project::LocalSrcProject& project,
                                                                   const InfoFieldEdit& edit);

// A KPAR archive: reads only (EditOfArchive otherwise).
std::expected<InfoFieldReading, InfoFieldError> command_info_field(const project::LocalKparProject& archive,
                                                                   const InfoFieldEdit& edit);

}  // namespace kestro::commands

// Compiled once, in info_field.cpp.
extern template class kestro::ErrorSum<kestro::commands::InfoFieldError, kestro::commands::InfoFieldVariants>;
