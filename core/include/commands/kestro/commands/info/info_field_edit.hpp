// What a field subcommand of info asks: the field read, or the value set,
// cleared, added to or removed from a list. Apart from reading and writing
// the record files (info_field.hpp), so that a front end's records and the
// edits they stand for need no project records.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kestro::commands {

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

}  // namespace kestro::commands
