// The field subcommands of info: one field of `.project.json` or
// `.meta.json` read, or changed and the file rewritten whole.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestro/model/records.hpp"
#include "kestro/project/local_kpar.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::commands {

// The log target of the licence note a set licence gets.

enum class InfoField { Name, Publisher, Description, Version, License, Maintainer, Website, Topic, Usage };
enum class MetaField { Index, Created, Metamodel, IncludesDerived, IncludesImplied, Checksum };
enum class ListField { Maintainer, Topic };
// What a `Clear` edit removes.
enum class ClearableField { Description, License, Maintainer, Website, Topic, Metamodel, IncludesDerived, IncludesImplied };

struct FieldValue {
  struct Name { std::string value; bool operator==(const Name&) const = default; };
  struct Publisher { std::string value; bool operator==(const Publisher&) const = default; };
  struct Description { std::string value; bool operator==(const Description&) const = default; };
  struct Version { std::string value; bool operator==(const Version&) const = default; };
  struct License { std::string value; bool operator==(const License&) const = default; };
  struct Maintainer { std::vector<std::string> value; bool operator==(const Maintainer&) const = default; };
  struct Website { std::string value; bool operator==(const Website&) const = default; };
  struct Topic { std::vector<std::string> value; bool operator==(const Topic&) const = default; };
  struct Metamodel { std::string value; bool operator==(const Metamodel&) const = default; };
  struct IncludesDerived { bool value; bool operator==(const IncludesDerived&) const = default; };
  struct IncludesImplied { bool value; bool operator==(const IncludesImplied&) const = default; };
  std::variant<Name, Publisher, Description, Version, License, Maintainer, Website, Topic, Metamodel, IncludesDerived,
               IncludesImplied>
      value;
  bool operator==(const FieldValue&) const = default;
};

struct InfoFieldEdit {
  struct Get {
    std::variant<InfoField, MetaField> field;
    bool operator==(const Get&) const = default;
  };
  struct Set {
    FieldValue value;
    bool operator==(const Set&) const = default;
  };
  struct Clear {
    ClearableField field;
    bool operator==(const Clear&) const = default;
  };
  struct Add {
    ListField field;
    std::vector<std::string> items;
    bool operator==(const Add&) const = default;
  };
  struct Remove {
    ListField field;
    std::uint64_t index;  // counted from 1, as given
    bool operator==(const Remove&) const = default;
  };
  std::variant<Get, Set, Clear, Add, Remove> edit;
  bool operator==(const InfoFieldEdit&) const = default;
};

// The name of an editing operation as its option is spelled ("get", "set",
// "clear", "add", "remove").
const char* info_field_operation_name(const InfoFieldEdit& edit);

// What a read found: the record that holds the field asked for. An edit
// finds nothing.
struct InfoFieldReading {
  std::optional<model::InterchangeProjectInfoRaw> info;
  std::optional<model::InterchangeProjectMetadataRaw> meta;
};

// Why a field subcommand failed. `file` names the record file; `reason` is
// the rendered chain of the failure under it, shown on the one line; `item`
// is the singular of a list field's name.
struct InfoFieldVariants {
  struct RecordUnreadable { std::string file; std::string reason; };
  struct RecordInvalid { std::string file; };
  struct RecordUnwritable { std::string file; std::string reason; };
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
  static std::string text_of(const RecordUnreadable& v);
  static std::string text_of(const RecordInvalid& v);
  static std::string text_of(const RecordUnwritable& v);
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
