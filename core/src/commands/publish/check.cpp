/*
 * Decides whether a KPAR archive may be published and, if so, prepares the upload. The checks run
 * from cheap to costly: file size, the two project records, usages and descriptive fields, the
 * archive's entries, and then the contents of the sources. A table of the archive's files ties the
 * later steps together: each rule marks the files it accounts for, and one left unmarked at the
 * end is refused. The first failure ends the run, while some lesser findings are only logged as
 * warnings. The upload is built after all checks have passed.
 */
#include "kestro/commands/publish/check.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <map>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kestro/model/purl.hpp"
#include "kestro/model/relative_path.hpp"
#include "kestro/model/validation.hpp"
#include "kestro/project/kpar_records.hpp"
#include "kestro/project/local_kpar.hpp"
#include "kestro/symbols/extract.hpp"
#include "kestro/utils/ascii.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/json_writer.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/path_parts.hpp"
#include "kestro/utils/sha256.hpp"
#include "kestro/utils/spdx.hpp"
#include "kestro/utils/text.hpp"
#include "kestro/utils/zip_reader.hpp"

namespace kestro::commands {

using model::ChecksumAlgorithm;
using model::ChecksumMapRaw;
using model::DirectoryUsageRaw;
using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectMetadataRaw;
using model::InterchangeProjectUsageRaw;
using model::KparPathUsageRaw;
using model::MetamodelKind;
using model::ProjectValidationError;
using model::PurlField;
using model::RelativePathKind;
using model::ResourceUsageRaw;
using model::UnknownUsage;
using model::describe_usage_keys;
using model::normalize_purl_field;
using model::parse_checksum_algorithm;
using model::parse_kestro_purl;
using project::LocalKparError;
using project::OpenedKpar;
using project::find_kpar_project_root;
using project::read_kpar_archive;

namespace {

using PublishFail = std::unexpected<PublishError>;

// Standard-library identifiers and metamodels start with one of the two
// language base addresses, each exactly this long, followed by a release
// date.
constexpr std::size_t kPrefixLength = 31;
// 31 characters of base address and 8 of date make 39.
constexpr std::size_t kMetamodelLength = kPrefixLength + 8;

// The leading slash is part of each name, so that a suffix match covers the whole last path
// segment.
constexpr std::array<std::string_view, 7> kSysmlLibraries = {
    "/Systems-Library.kpar",         "/Analysis-Domain-Library.kpar",
    "/Cause-and-Effect-Domain-Library.kpar", "/Geometry-Domain-Library.kpar",
    "/Metadata-Domain-Library.kpar", "/Quantities-and-Units-Domain-Library.kpar",
    "/Requirement-Derivation-Domain-Library.kpar",
};
constexpr std::array<std::string_view, 3> kKermlLibraries = {
    "/Semantic-Library.kpar",
    "/Data-Type-Library.kpar",
    "/Function-Library.kpar",
};

// A language: its base address, its standard-library files, its source
// extension and how messages name it.
struct Language {
  // Owned, because it is built at run time; the other text members are views of constants.
  std::string prefix;
  std::span<const std::string_view> libraries;
  bool kerml;
  std::string_view extension;
  std::string_view word;  // as messages name the language
};

std::string language_base(MetamodelKind kind) {
  std::string prefix;
  metamodel_base_iri(kind, prefix);
  return prefix;
}

// Built on the first call and kept until the program ends, so pointers to its elements may be held
// freely.
const std::array<Language, 2>& languages() {
  static const std::array<Language, 2> table = {
      Language{language_base(MetamodelKind::SysML), kSysmlLibraries, false, ".sysml", "SysMLv2"},
      Language{language_base(MetamodelKind::KerML), kKermlLibraries, true, ".kerml", "KerML"},
  };
  return table;
}

// Eight characters: "20", six more ASCII digits, the month (the fifth and
// sixth) from 1 to 12. The day is not looked at.
bool is_release_date(std::string_view text) {
  if (text.size() != 8 || !text.starts_with("20")) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  // For `20250201` the characters at 4 and 5 are `0` and `2`, giving month 2; `20251301` gives 13
  // and is refused.
  const int month = (text[4] - '0') * 10 + (text[5] - '0');
  return month >= 1 && month <= 12;
}

// Whether a resource usage names a library of the language's standard
// library: no, yes (with a valid date and no constraint), or why not.
std::expected<bool, PublishError> is_stdlib_usage(const ResourceUsageRaw& usage, const Language& language) {
  const std::string_view resource = usage.resource;
  // A different base address is a plain no, which lets the caller try the next language. Once the
  // base matches, the answer is yes or an error, never no.
  if (resource.size() < kPrefixLength || resource.substr(0, kPrefixLength) != language.prefix) return false;
  for (std::string_view file : language.libraries) {
    // The length test keeps the base and the file name from overlapping, so the subtraction below
    // cannot go under zero.
    if (resource.size() < kPrefixLength + file.size() || !resource.ends_with(file)) continue;
    // The version is whatever lies between the two. A 61-character resource ending in
    // `/Semantic-Library.kpar`, which is 22 long, leaves 61 - 31 - 22 = 8 characters.
    const std::string version(resource.substr(kPrefixLength, resource.size() - kPrefixLength - file.size()));
    if (!is_release_date(version))
      return PublishFail(PublishError::InvalidStandardLibraryVersion{usage.resource, version});
    // The release date in the address already fixes the version, so a constraint beside it is
    // refused.
    if (usage.version_constraint)
      return PublishFail(PublishError::StandardLibraryVersionConstraint{usage.resource, *usage.version_constraint});
    return true;
  }
  return PublishFail(PublishError::UnknownStandardLibrary{usage.resource});
}

// Only standard libraries and projects of the index may be used.
std::expected<void, PublishError> check_usages(const InterchangeProjectInfoRaw& info) {
  for (const InterchangeProjectUsageRaw& usage : info.usage) {
    if (const auto* resource = std::get_if<ResourceUsageRaw>(&usage)) {
      bool standard = false;
      for (const Language& language : languages()) {
        auto found = is_stdlib_usage(*resource, language);
        if (!found) return PublishFail(std::move(found.error()));
        // Assigns and tests at once: the first language that claims the resource ends the search.
        if ((standard = *found)) break;
      }
      if (standard) continue;
      auto purl = parse_kestro_purl(resource->resource);
      // An error and an empty result mean different things here: the first is reported as a
      // malformed identifier, the second as a resource that is not in the index.
      if (!purl) return PublishFail(PublishError::InvalidKestroIdentifier{resource->resource, std::move(purl.error())});
      if (!*purl) return PublishFail(PublishError::UsageNotInIndex{resource->resource});
    } else if (const auto* dir = std::get_if<DirectoryUsageRaw>(&usage)) {
      return PublishFail(PublishError::LocalProjectUsage{dir->dir});
    } else if (const auto* kpar = std::get_if<KparPathUsageRaw>(&usage)) {
      return PublishFail(PublishError::LocalProjectUsage{kpar->kpar_path});
    } else {
      // The one alternative left, as the three others were tested above. It is reported by the
      // keys of its object, which is all that can be said about a usage of unknown kind.
      const auto& unknown = std::get<UnknownUsage>(usage);
      return PublishFail(PublishError::InvalidProjectFile{
          "project", ProjectValidationError::UnknownUsageKind{describe_usage_keys(unknown.object)}});
    }
  }
  return {};
}

// The language the metamodel names.
std::expected<const Language*, PublishError> metamodel_language(const std::string& metamodel) {
  const Language* language = nullptr;
  for (const Language& l : languages())
    if (metamodel.starts_with(l.prefix)) {
      language = &l;
      break;
    }
  if (!language) return PublishFail(PublishError::UnsupportedMetamodel{metamodel});
  // The exact length is tested before the date, so trailing text after a valid date is refused
  // too. The returned pointer refers to the static table and does not expire.
  if (metamodel.size() != kMetamodelLength || !is_release_date(std::string_view(metamodel).substr(kPrefixLength)))
    return PublishFail(PublishError::InvalidMetamodelVersion{metamodel, metamodel.substr(kPrefixLength)});
  return language;
}

// Entry data must not share bytes: each data range is tested against the
// earlier ones as it comes (touching counts), kept in a map by start so
// that a test takes logarithmic time.
std::expected<void, PublishError> check_overlaps(const zip::ZipArchive& archive, const std::string& path) {
  std::map<std::uint64_t, std::uint64_t> ranges;  // start -> end, pairwise apart
  for (const zip::ZipEntry& entry : archive.entries()) {
    // An entry without data occupies no bytes and cannot collide with another.
    if (entry.compressed_size == 0) continue;
    auto start = archive.data_offset(entry);
    if (!start) return PublishFail(PublishError::ReadKparArchive{path, std::move(start.error())});
    const std::uint64_t end = *start + entry.compressed_size;
    // Finds the last earlier range starting at or before `end`. As the stored ranges are apart, it
    // also has the greatest end among those, so one comparison is enough. With 100 to 150 stored,
    // a new range from 150 to 200 finds it, and 150 >= 150 refuses the pair.
    auto after = ranges.upper_bound(end);
    if (after != ranges.begin() && std::prev(after)->second >= *start)
      return PublishFail(PublishError::OverlappingFiles{});
    ranges.emplace(*start, end);
  }
  return {};
}

// The archive's files (directories left out) in archive order, each with
// whether a rule has accounted for it; looked up by exact name.
class FileTable {
 public:
  void add(const std::string& name) {
    // The position is taken before the push, so it is the index the new element will get. A
    // repeated name keeps its first element and adds nothing.
    if (index_.try_emplace(name, files_.size()).second) files_.push_back({name, false});
  }
  // Marks the file used; false when there is no such file.
  bool use(std::string_view name) {
    auto it = index_.find(std::string(name));
    if (it == index_.end()) return false;
    files_[it->second].used = true;
    return true;
  }
  // The first file in archive order that no rule has claimed, or null. The pointer refers to the
  // table's own storage, so a later `add` may invalidate it.
  const std::string* first_unused() const {
    for (const File& f : files_)
      if (!f.used) return &f.name;
    return nullptr;
  }

 private:
  struct File {
    std::string name;
    bool used;
  };
  // The vector keeps archive order for a stable report, and the map gives the position of a name
  // in it.
  std::vector<File> files_;
  std::unordered_map<std::string, std::size_t> index_;
};

constexpr std::uint32_t kSymlinkBits = 0120000;
constexpr std::uint32_t kExecuteBits = 0111;

// Applies the rules that need only the directory of the archive, without unpacking data, and
// collects the files for later steps to mark. Entries with no Unix mode skip the link and execute
// tests.
std::expected<FileTable, PublishError> check_entries(const zip::ZipArchive& archive) {
  FileTable files;
  for (const zip::ZipEntry& entry : archive.entries()) {
    const std::string& name = entry.name;
    if (auto valid = validate_relative_path(name, RelativePathKind::ProjectDirectory); !valid)
      return PublishFail(PublishError::InvalidEntryPath{std::move(valid.error())});
    const std::optional<std::uint32_t> mode = entry.unix_mode();
    // Both bits must be set. A regular file shares one of them: 0100644 masked gives 0100000 and
    // passes, while a link's 0120777 gives 0120000 and is refused.
    if (mode && (*mode & kSymlinkBits) == kSymlinkBits) return PublishFail(PublishError::SymbolicLink{name});
    if (entry.is_encrypted()) return PublishFail(PublishError::EncryptedFile{name});
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
      // A directory has no contents to compress, so the stored method is required.
      if (entry.method != zip::kMethodStored)
        return PublishFail(PublishError::CompressedDirectory{name, zip::method_name(entry.method)});
      // Directories stay out of the table, so they are never reported as unexpected, and they skip
      // the execute test, since directories commonly carry those bits.
      continue;
    }
    if (entry.method != zip::kMethodDeflated)
      return PublishFail(PublishError::UnsupportedCompression{name, zip::method_name(entry.method)});
    // Any of the three execute bits is enough: 0100755 is refused, 0100644 passes.
    if (mode && (*mode & kExecuteBits) != 0) return PublishFail(PublishError::ExecutableFile{name});
    files.add(name);
  }
  return files;
}

// `is_transparent` lets the containers be searched with a string view, without building a string.
// Two spellings that `compare_paths` holds equal share one key.
struct PathLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return compare_paths(a, b) < 0; }
};
// Symbols the index assigns to each file; files compared as paths.
using SymbolTable = std::map<std::string, std::vector<std::string>, PathLess>;

// `"a", "b"` in brackets, each with backslash escapes.
std::string symbol_list(const std::vector<std::string>& symbols) { return debug_list(symbols); }

// Every checksum entry: its extension and algorithm, its file, its digest
// and the symbols the index says it exports.
std::expected<void, PublishError> check_sources(const zip::ZipArchive& archive, const ChecksumMapRaw& checksums,
                                                const SymbolTable& symbols, FileTable& files,
                                                const Language& language, const std::string& metamodel) {
  for (const auto& [path, checksum] : checksums) {
    if (!path.ends_with(language.extension))
      return PublishFail(PublishError::WrongSourceExtension{path, std::string(language.extension), metamodel,
                                                            std::string(language.word)});
    if (parse_checksum_algorithm(checksum.algorithm) != ChecksumAlgorithm::Sha256)
      return PublishFail(PublishError::UnsupportedChecksumAlgorithm{checksum.algorithm, path});
    // Marks the source as accounted for, and at the same time proves that the checksum entry has a
    // file behind it. The name has to match exactly here.
    if (!files.use(path)) return PublishFail(PublishError::ChecksumFileMissing{path});
    auto reader = archive.open_entry(std::string_view(path));
    if (!reader) return PublishFail(PublishError::ReadArchiveFile{path, std::move(reader.error())});
    auto bytes = reader->read_all();
    if (!bytes) return PublishFail(PublishError::ReadArchiveFileIo{path, std::move(bytes.error())});
    std::string actual = sha256_hex(*bytes);
    // Hex digits may be written in either case, so the comparison ignores it.
    if (checksum.value.size() != actual.size() || !eq_ignore_ascii_case(checksum.value, actual))
      return PublishFail(PublishError::ChecksumMismatch{path, checksum.value, std::move(actual)});
    // The language comes from the project's metamodel, and the extension was matched against it
    // above.
    auto exported = symbols::extract_file_symbols(path, *bytes, language.kerml);
    if (!exported) return PublishFail(PublishError::SymbolIndexing{std::move(exported.error().error)});
    // The index may list fewer symbols than the file exports, but not one that the file lacks. If
    // the file exports A and B, listing A passes and listing C fails. A file absent from the index
    // altogether only causes a warning.
    if (auto listed = symbols.find(path); listed != symbols.end()) {
      for (const std::string& symbol : listed->second)
        if (std::find(exported->begin(), exported->end(), symbol) == exported->end())
          return PublishFail(PublishError::MissingExportedSymbol{path, symbol, std::move(*exported)});
    } else if (!exported->empty()) {
      log::warn(log::targets::kPublishCommand,
                "project file `{}` exports symbols {},\n         but they are not mentioned in `.meta.json`; this is "
                "valid,\n         but likely to be an error",
                path, symbol_list(*exported));
    }
  }
  return {};
}

// The upload's metadata, compact, members in this order.
std::string upload_metadata(const PublishableKpar& kpar, std::string_view license, std::string_view digest) {
  // The publisher, name and version are read from `kpar`, so the caller must fill them in before
  // this call.
  json::Writer w;
  w.begin_object();
  w.member("normalized_publisher", kpar.normalized_publisher);
  w.member("normalized_name", kpar.normalized_name);
  w.member("version", kpar.version);
  w.member("license", license);
  w.member("kpar_sha256_digest", digest);
  w.end_object();
  return w.take();
}

}  // namespace

// Runs all checks in a fixed order, which decides what error is reported when several apply. Later
// steps lean on earlier ones: the parsed version, the licence expression and the language are each
// established before they are used.
std::expected<PublishableKpar, PublishError> check_kpar_for_publish(std::string_view kpar_path) {
  const std::string path_text(kpar_path);
  const std::filesystem::path path(path_text);

  // Size, from the file's metadata, before anything is read.
  auto st = stat_file(path);
  if (!st) return PublishFail(PublishError::Io{FsIoError::Metadata{path, std::move(st.error())}});
  const auto size = static_cast<std::uint64_t>(st->st_size);
  // A file of exactly the maximum size passes. The same limit goes to both later opens, so they do
  // not rely on this measurement.
  if (size > kMaxPublishKparSize) return PublishFail(PublishError::KparTooLarge{size, kMaxPublishKparSize});

  // The archive and where its project lies; without any `.project.json`
  // the missing record is reported below.
  auto fd = open_for_reading(path, kMaxPublishKparSize);
  if (!fd) return PublishFail(PublishError::ReadKpar{path_text, LocalKparError::Io{std::move(fd.error())}});
  auto archive = read_kpar_archive(std::move(*fd), path);
  if (!archive) return PublishFail(PublishError::ReadKpar{path_text, std::move(archive.error())});
  // A non-empty root means the records lie in a subdirectory, which is refused.
  if (auto root = find_kpar_project_root(*archive); root && !root->empty())
    return PublishFail(PublishError::ProjectNotAtRoot{path_text, std::move(*root)});
  else if (!root && !root.error().holds<LocalKparError::NotFound>())
    return PublishFail(PublishError::ReadKpar{path_text, std::move(root.error())});

  // The two records.
  const OpenedKpar opened{path, std::string(), {}, 0, nullptr};
  // The result has two layers: an error when the record cannot be read, and an empty value when it
  // is absent. Both records are read before either absence is reported, so unreadable metadata
  // takes precedence over missing project information.
  auto info = read_kpar_info_entry(opened, *archive);
  if (!info) return PublishFail(PublishError::ReadKpar{path_text, std::move(info.error())});
  auto meta = read_kpar_meta_entry(opened, *archive);
  if (!meta) return PublishFail(PublishError::ReadKpar{path_text, std::move(meta.error())});
  if (!*info) return PublishFail(PublishError::MissingProjectInfo{});
  auto valid_info = validate_project_info(**info);
  if (!valid_info) return PublishFail(PublishError::InvalidProjectFile{"project", std::move(valid_info.error())});
  if (!*meta) return PublishFail(PublishError::MissingProjectMetadata{});
  if (auto valid_meta = validate_project_meta(**meta); !valid_meta)
    return PublishFail(PublishError::InvalidProjectFile{"meta", std::move(valid_meta.error())});
  // References into the records, which live until the function returns; the path views collected
  // below depend on that as well.
  const InterchangeProjectInfoRaw& project = **info;
  const InterchangeProjectMetadataRaw& metadata = **meta;

  // Comes before the publisher and name checks, so a project with a local usage hears about that
  // first.
  if (auto usages = check_usages(project); !usages) return PublishFail(std::move(usages.error()));

  // Publisher, name, version and licence as the index takes them.
  if (!project.publisher) return PublishFail(PublishError::MissingPublisher{});
  if (!is_valid_purl_field(*project.publisher, PurlField::Publisher))
    return PublishFail(PublishError::InvalidPublisher{*project.publisher});
  if (!is_valid_purl_field(project.name, PurlField::Name)) return PublishFail(PublishError::InvalidName{project.name});
  // Uses the version parsed during validation. `1.0.0+5` has a build part and is refused, while
  // the pre-release `1.0.0-beta` has none and passes.
  if (!valid_info->version.build().empty()) return PublishFail(PublishError::BuildMetadataInVersion{project.version});
  if (!project.license) return PublishFail(PublishError::MissingLicense{});
  // The parsed expression is kept, as it later tells which licence texts the archive must contain.
  auto licence = spdx::parse_expression(*project.license);
  if (!licence) return PublishFail(PublishError::InvalidLicense{*project.license, std::move(licence.error())});

  if (!metadata.metamodel) return PublishFail(PublishError::MissingMetamodel{});
  auto language = metamodel_language(*metadata.metamodel);
  if (!language) return PublishFail(std::move(language.error()));

  // The archive's entries.
  if (auto apart = check_overlaps(*archive, path_text); !apart) return PublishFail(std::move(apart.error()));
  auto files = check_entries(*archive);
  if (!files) return PublishFail(std::move(files.error()));

  // For the identifier `MIT` the archive must hold `LICENSES/MIT.txt`. A text for a licence that
  // the expression does not name stays unmarked and is refused at the end as unexpected.
  for (const std::string& id : spdx::licence_file_names(*licence)) {
    std::string name = fmt::format("LICENSES/{}.txt", id);
    if (!files->use(name)) return PublishFail(PublishError::MissingLicenseFile{std::move(name), *project.license});
  }

  // A missing checksum field and an empty one are reported separately; either way there would be
  // no sources to publish.
  if (!metadata.checksum) return PublishFail(PublishError::MissingChecksumField{});
  if (metadata.checksum->empty()) return PublishFail(PublishError::EmptyChecksumField{});
  if (metadata.index.empty())
    log::warn(log::targets::kPublishCommand,
              "project doesn't list any symbols as exported (empty `index`\n                     field in "
              "`.meta.json`);\n         it's unlikely to be useful if no symbols are exported\n         (did you "
              "forget to include source files?)");

  // Holds views of the checksum keys, not copies, so the metadata must not change while this set
  // is in use.
  std::set<std::string_view, PathLess> checksum_paths;
  for (const auto& entry : *metadata.checksum) checksum_paths.insert(entry.first);
  SymbolTable symbols;
  // Turns the index round, from symbol to file into file to symbols, which is the form the source
  // check looks up. An indexed file without a checksum is refused, because the source check walks
  // the checksums and would never reach it.
  for (const auto& [symbol, file] : metadata.index) {
    if (!checksum_paths.contains(std::string_view(file)))
      return PublishFail(PublishError::IndexFileWithoutChecksum{file});
    symbols[file].push_back(symbol);
  }
  if (auto sources = check_sources(*archive, *metadata.checksum, symbols, *files, **language, *metadata.metamodel);
      !sources)
    return PublishFail(std::move(sources.error()));

  // Marks the readme if it is there; its absence is no more than a warning. The changelog is
  // treated in the same way.
  if (!files->use("README.md"))
    log::warn(log::targets::kPublishCommand,
              "KPAR does not contain a readme file README.md; it is\n                     recommended to provide it to "
              "serve as introduction to users");
  if (!files->use("CHANGELOG.md"))
    log::warn(log::targets::kPublishCommand,
              "KPAR does not contain a changelog file CHANGELOG.md;\n         it is recommended to provide it to "
              "inform users of\n         the changes between versions");
  // The results are not needed, as both records were read above. Without the marks the next test
  // would report them as unexpected.
  files->use(".project.json");
  files->use(".meta.json");
  // Whatever is still unmarked belongs to no rule. This has to stay after the last `use`, or files
  // that are allowed would be refused.
  if (const std::string* left = files->first_unused()) return PublishFail(PublishError::UnexpectedFile{*left});

  // The whole file, once, for the upload and its digest.
  auto bytes = read_file(path, kMaxPublishKparSize);
  if (!bytes) return PublishFail(PublishError::Io{std::move(bytes.error())});
  PublishableKpar out;
  out.normalized_publisher = normalize_purl_field(*project.publisher);
  out.normalized_name = normalize_purl_field(project.name);
  out.version = project.version;
  // Shared and constant, so the upload can hold on to the archive without copying it.
  out.kpar = std::make_shared<const std::string>(std::move(*bytes));
  // Comes last, because it reads the fields set above, and the digest is taken from the very bytes
  // held for the upload.
  out.metadata = upload_metadata(out, *project.license, sha256_hex(*out.kpar));
  return out;
}

}  // namespace kestro::commands
