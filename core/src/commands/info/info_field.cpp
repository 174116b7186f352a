/*
 * Reads or changes one field of a project, whose fields are split between `.project.json` and
 * `.meta.json`. For a source directory, command_info_field sends a Get to get_field and the other
 * edits through edit_record, which reads the record, changes it in memory and rewrites its file.
 * For an archive it serves a Get and refuses the rest. The Record type carried by RecordFile ties
 * a file name to its record and so selects what is read and which write_record overload runs. No
 * lock is taken in these functions, so a caller that edits has to hold the project around the
 * whole call, as edit_source does.
 */
#include "kestro/commands/info/info_field.hpp"

#include <fmt/format.h>

#include "kestro/utils/log_targets.hpp"
#include "kestro/project/local_kpar.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/project/record_files.hpp"
#include "kestro/utils/log.hpp"

namespace kestro::commands {

using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectMetadataRaw;
using project::LocalKparProject;
using project::LocalSrcProject;

namespace {

using Reading = std::expected<InfoFieldReading, InfoFieldError>;

constexpr const char* kLicenseNote =
    "Note: every license/exception should have its corresponding\n"
    "file in LICENSES/ directory, and for publishing this is required.\n"
    "It is recommended to use SPDX license text files from\n"
    "https://spdx.org/licenses/ or\n"
    "https://github.com/spdx/license-list-data/tree/main/text\n"
    "just note that some of them have placeholder copyright\n"
    "holder/dates in the text that should be replaced";

// A record file of a project: `file` names it in messages.
template <typename Record>
struct RecordFile {
  // Record appears in no member; it is a tag from which read_record and edit_record deduce the
  // type to work on.
  const char* file;
};
constexpr RecordFile<InterchangeProjectInfoRaw> kInfoFile{".project.json"};
constexpr RecordFile<InterchangeProjectMetadataRaw> kMetaFile{".meta.json"};

// Both files are read, so either one being unreadable fails the read.
template <typename Record>
std::expected<Record, InfoFieldError> read_record(const LocalSrcProject& project, RecordFile<Record> which) {
  auto records = read_local_src_project(project);
  if (!records) return std::unexpected(InfoFieldError::RecordUnreadable{which.file, shared_error(std::move(records.error()))});
  // The two halves of the pair differ in type, so the choice must be made at compile time: with a
  // plain `if`, the assignment for the other record would not compile.
  std::optional<Record>* wanted;
  if constexpr (std::is_same_v<Record, InterchangeProjectInfoRaw>) wanted = &records->first;
  else wanted = &records->second;
  // The read itself worked but gave no such record, which is reported apart from a read that
  // failed.
  if (!*wanted) return std::unexpected(InfoFieldError::RecordInvalid{which.file});
  return std::move(**wanted);
}

// A record read from a KPAR archive: failures and absence named as for a
// source directory.
template <typename Record, typename Read>
std::expected<Record, InfoFieldError> read_archive_record(RecordFile<Record> which, Read read) {
  // The result has two layers: the outer one tells whether reading failed, the inner one whether
  // the archive has the record.
  auto record = read();
  if (!record) return std::unexpected(InfoFieldError::RecordUnreadable{which.file, shared_error(std::move(record.error()))});
  if (!*record) return std::unexpected(InfoFieldError::RecordInvalid{which.file});
  return std::move(**record);
}

// Overloaded on the record type, so that edit_record can write back what it read without knowing
// which file that is.
std::expected<void, InfoFieldError> write_record(const LocalSrcProject& project, const InterchangeProjectInfoRaw& info) {
  auto written = edit_project_info(project, info);
  if (!written)
    return std::unexpected(InfoFieldError::RecordUnwritable{kInfoFile.file, shared_error(std::move(written.error()))});
  return {};
}

std::expected<void, InfoFieldError> write_record(const LocalSrcProject& project,
                                                 const InterchangeProjectMetadataRaw& meta) {
  auto written = write_project_meta(project, meta, true);
  if (!written)
    return std::unexpected(InfoFieldError::RecordUnwritable{kMetaFile.file, shared_error(std::move(written.error()))});
  return {};
}

// Reads the record, lets `change` edit it (a failure leaves the file as it
// was), then rewrites the file.
template <typename Record, typename Change>
Reading edit_record(const LocalSrcProject& project, RecordFile<Record> which, Change change) {
  auto record = read_record(project, which);
  if (!record) return std::unexpected(std::move(record.error()));
  if (std::expected<void, InfoFieldError> changed = change(*record); !changed)
    return std::unexpected(std::move(changed.error()));
  // The file is rewritten even when the change altered nothing, such as clearing a field that was
  // already absent.
  if (auto written = write_record(project, *record); !written) return std::unexpected(std::move(written.error()));
  // An edit answers with an empty reading; the changed record is not handed back.
  return InfoFieldReading{};
}

// Returns a reference into the record, so that a change to the list lands in what edit_record
// writes. A copy would lose the edit.
std::vector<std::string>& list_of(InterchangeProjectInfoRaw& info, ListField field) {
  return field == ListField::Maintainer ? info.maintainer : info.topic;
}

// Takes an index counted from 1. With three entries, index 2 erases the one at offset 1, and index
// 4 fails with the size 3 in the error.
std::expected<void, InfoFieldError> remove_from_list(std::vector<std::string>& list, ListField field,
                                                     std::uint64_t index) {
  const char* singular = field == ListField::Maintainer ? "maintainer" : "topic";
  // Zero is turned away first, since `index - 1` on an unsigned value would wrap round to a huge
  // offset.
  if (index == 0) return std::unexpected(InfoFieldError::ZeroListIndex{singular});
  // Tested before the range, so that an empty list is reported as having none and not as having
  // only 0.
  if (list.empty()) return std::unexpected(InfoFieldError::RemoveFromEmptyList{singular, index});
  if (index > list.size()) return std::unexpected(InfoFieldError::RemoveBeyondList{singular, index, list.size()});
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index - 1));
  return {};
}

Reading set_field(const LocalSrcProject& project, const FieldValue& value) {
  using FV = FieldValue;
  // Wraps an assignment that cannot fail in the form edit_record expects; info_edit does the same
  // for the other file.
  auto meta_edit = [&](auto assign) {
    return edit_record(project, kMetaFile, [&](InterchangeProjectMetadataRaw& meta) -> std::expected<void, InfoFieldError> {
      assign(meta);
      return {};
    });
  };
  auto info_edit = [&](auto assign) {
    return edit_record(project, kInfoFile, [&](InterchangeProjectInfoRaw& info) -> std::expected<void, InfoFieldError> {
      assign(info);
      return {};
    });
  };
  return std::visit(
      [&](const auto& v) -> Reading {
        using V = std::decay_t<decltype(v)>;
        // These three alternatives live in `.meta.json`; whatever is left falls to the last branch
        // and edits `.project.json`.
        if constexpr (std::is_same_v<V, FV::Metamodel>) {
          return meta_edit([&](auto& meta) { meta.metamodel = v.value; });
        } else if constexpr (std::is_same_v<V, FV::IncludesDerived>) {
          return meta_edit([&](auto& meta) { meta.includes_derived = v.value; });
        } else if constexpr (std::is_same_v<V, FV::IncludesImplied>) {
          return meta_edit([&](auto& meta) { meta.includes_implied = v.value; });
        } else {
          // A set replaces the old value whole, the maintainer and topic lists included; appending
          // to a list is what Add does.
          return info_edit([&](InterchangeProjectInfoRaw& info) {
            if constexpr (std::is_same_v<V, FV::Name>) info.name = v.value;
            else if constexpr (std::is_same_v<V, FV::Publisher>) info.publisher = v.value;
            else if constexpr (std::is_same_v<V, FV::Description>) info.description = v.value;
            else if constexpr (std::is_same_v<V, FV::Version>) info.version = v.value;
            else if constexpr (std::is_same_v<V, FV::Website>) info.website = v.value;
            else if constexpr (std::is_same_v<V, FV::Maintainer>) info.maintainer = v.value;
            else if constexpr (std::is_same_v<V, FV::Topic>) info.topic = v.value;
            else {
              // An alternative added to FieldValue without a branch of its own stops the build
              // here, where it would otherwise be stored as the license.
              static_assert(std::is_same_v<V, FV::License>);
              info.license = v.value;
              // Logged from inside the change, so after the record was read and before it is
              // written: an unreadable record gives no note, while a failed write is reported
              // after it.
              log::info(log::targets::kCliInfo, "{}", kLicenseNote);
            }
          });
        }
      },
      value.value);
}

Reading clear_field(const LocalSrcProject& project, ClearableField field) {
  using C = ClearableField;
  // The field decides the file: these three are in `.meta.json`, the rest in `.project.json`. A
  // new metadata field must be added to this test as well as to the resets below, or it would
  // reach the switch and clear nothing.
  if (field == C::Metamodel || field == C::IncludesDerived || field == C::IncludesImplied) {
    return edit_record(project, kMetaFile, [&](InterchangeProjectMetadataRaw& meta) -> std::expected<void, InfoFieldError> {
      if (field == C::Metamodel) meta.metamodel.reset();
      if (field == C::IncludesDerived) meta.includes_derived.reset();
      if (field == C::IncludesImplied) meta.includes_implied.reset();
      return {};
    });
  }
  return edit_record(project, kInfoFile, [&](InterchangeProjectInfoRaw& info) -> std::expected<void, InfoFieldError> {
    switch (field) {
      case C::Description: info.description.reset(); break;
      case C::License: info.license.reset(); break;
      case C::Website: info.website.reset(); break;
      // The lists are not optional in the record, so clearing leaves them empty, where the other
      // fields become absent.
      case C::Maintainer: info.maintainer.clear(); break;
      case C::Topic: info.topic.clear(); break;
      // Reached only by a field that has no case above; the metadata fields have returned by then.
      default: break;
    }
    return {};
  });
}

// A read of the record holding `field`, `read_info` and `read_meta` giving
// the two records.
template <typename ReadInfo, typename ReadMeta>
Reading get_field(const std::variant<InfoField, MetaField>& field, ReadInfo read_info, ReadMeta read_meta) {
  // Just one of the two callables runs, and only its member of the reading is filled. For an
  // archive this means the other record is never asked for, while read_record on a directory loads
  // both files either way.
  InfoFieldReading reading;
  if (std::holds_alternative<InfoField>(field)) {
    auto info = read_info();
    if (!info) return std::unexpected(std::move(info.error()));
    reading.info = std::move(*info);
  } else {
    auto meta = read_meta();
    if (!meta) return std::unexpected(std::move(meta.error()));
    reading.meta = std::move(*meta);
  }
  return reading;
}

}  // namespace

ChainInText InfoFieldError::text_of(const RecordUnreadable& v) { return {fmt::format("failed to read `{}`: ", v.file)}; }
std::string InfoFieldError::text_of(const RecordInvalid& v) {
  return fmt::format("project does not appear to have a valid `{}`", v.file);
}
ChainInText InfoFieldError::text_of(const RecordUnwritable& v) { return {fmt::format("failed to write `{}`: ", v.file)}; }
// The plural is made by adding an s to the singular word chosen in remove_from_list, so `topic`
// gives `topics are indexed from 1`.
std::string InfoFieldError::text_of(const ZeroListIndex& v) {
  return fmt::format("0 is an invalid index, {}s are indexed from 1", v.item);
}
std::string InfoFieldError::text_of(const RemoveFromEmptyList& v) {
  return fmt::format("trying to remove {} {}, but project has none", v.item, v.index);
}
std::string InfoFieldError::text_of(const RemoveBeyondList& v) {
  return fmt::format("trying to remove {} {}, but project has only {}", v.item, v.index, v.size);
}
std::string InfoFieldError::text_of(const EditOfArchive& v) {
  return fmt::format("`{}` cannot be used with kpar archives", v.operation);
}

const char* info_field_operation_name(const InfoFieldEdit& edit) {
  // Indexed by the position of the alternative in the variant, so the names must stay in the order
  // in which the variant declares them, with one name for each. Index 3 gives `add`, and a sixth
  // alternative would read past the end.
  constexpr const char* kNames[] = {"get", "set", "clear", "add", "remove"};
  return kNames[edit.edit.index()];
}

Reading command_info_field(const LocalSrcProject& project, const InfoFieldEdit& edit) {
  return std::visit(
      [&](const auto& e) -> Reading {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, InfoFieldEdit::Get>) {
          return get_field(
              e.field, [&] { return read_record(project, kInfoFile); }, [&] { return read_record(project, kMetaFile); });
        } else if constexpr (std::is_same_v<E, InfoFieldEdit::Set>) {
          return set_field(project, e.value);
        } else if constexpr (std::is_same_v<E, InfoFieldEdit::Clear>) {
          return clear_field(project, e.field);
        } else if constexpr (std::is_same_v<E, InfoFieldEdit::Add>) {
          // Items go after the existing ones in the order given, with no check for duplicates:
          // adding `b` to `a, b` gives `a, b, b`.
          return edit_record(project, kInfoFile, [&](InterchangeProjectInfoRaw& info) -> std::expected<void, InfoFieldError> {
            auto& list = list_of(info, e.field);
            list.insert(list.end(), e.items.begin(), e.items.end());
            return {};
          });
        } else {
          return edit_record(project, kInfoFile, [&](InterchangeProjectInfoRaw& info) {
            // The result is passed on as it is, so a bad index ends edit_record before it writes.
            return remove_from_list(list_of(info, e.field), e.field, e.index);
          });
        }
      },
      edit.edit);
}

Reading command_info_field(const LocalKparProject& archive, const InfoFieldEdit& edit) {
  const auto* get = std::get_if<InfoFieldEdit::Get>(&edit.edit);
  // Refused before anything is read from the archive, with the name of the operation for the
  // message.
  if (!get) return std::unexpected(InfoFieldError::EditOfArchive{info_field_operation_name(edit)});
  return get_field(
      get->field, [&] { return read_archive_record(kInfoFile, [&] { return archive.get_info(); }); },
      [&] { return read_archive_record(kMetaFile, [&] { return archive.get_meta(); }); });
}

}  // namespace kestro::commands

// The error sums of info_field.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::InfoFieldError, kestro::commands::InfoFieldVariants>;
