#include "kestro/project/checksum.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "kestro/project/local_src.hpp"
#include "kestro/project/memory.hpp"
#include "kestro/project/record_files.hpp"
#include "kestro/utils/sha256.hpp"
#include "test_support.hpp"

namespace kestro::project::project_checksum_test {

using model::canonical_project_digest_hex;
using model::InterchangeProjectChecksumRaw;
using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectMetadataRaw;
using model::to_pretty_json;

namespace {

const std::string kBody = "package A;";
const std::string kBodySha = sha256_hex(kBody);

InterchangeProjectInfoRaw info() {
  InterchangeProjectInfoRaw i;
  i.name = "A";
  i.version = "1.0.0";
  return i;
}

InterchangeProjectMetadataRaw meta(std::vector<std::pair<std::string, InterchangeProjectChecksumRaw>> entries) {
  InterchangeProjectMetadataRaw m;
  m.created = "2025-01-01T00:00:00Z";
  m.checksum.emplace();
  for (auto& [path, entry] : entries) m.checksum->insert_or_assign(path, entry);
  return m;
}

InMemoryProject project(std::optional<InterchangeProjectMetadataRaw> m, InMemoryFiles files = {}) {
  return InMemoryProject({}, info(), std::move(m), std::move(files));
}

std::string canonical(const InMemoryProject& p) {
  auto r = p.checksum_canonical_hex();
  EXPECT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r && *r);
  return r && *r ? **r : std::string();
}

TEST(CanonicalChecksum, Sha256EntriesAreTrusted) {
  // Files are absent: recorded values are taken as they stand.
  auto upper = project(meta({{"a.sysml", {"ABCDEF", "SHA256"}}}));
  auto lower = project(meta({{"a.sysml", {"abcdef", "SHA256"}}}));
  EXPECT_EQ(canonical(upper), canonical(lower));
  EXPECT_EQ(canonical(lower), canonical_project_digest_hex(info(), meta({{"a.sysml", {"abcdef", "SHA256"}}})));
}

TEST(CanonicalChecksum, OtherAlgorithmsAreRecomputed) {
  InMemoryFiles files{{"a.sysml", kBody}};
  auto recorded = canonical(project(meta({{"a.sysml", {kBodySha, "SHA256"}}})));
  for (const char* algorithm : {"sha256", "SHA-256", "MD5", "NONE"}) {
    auto p = project(meta({{"a.sysml", {"0123", algorithm}}}), files);
    EXPECT_EQ(canonical(p), recorded) << algorithm;
  }
}

TEST(CanonicalChecksum, MapPresenceAndOrderCount) {
  auto no_map = project(meta({}));
  no_map.meta->checksum.reset();
  auto empty_map = project(meta({}));
  EXPECT_NE(canonical(no_map), canonical(empty_map));

  InterchangeProjectChecksumRaw a{kBodySha, "SHA256"}, b{std::string(64, '0'), "SHA256"};
  EXPECT_NE(canonical(project(meta({{"a", a}, {"b", b}}))), canonical(project(meta({{"b", b}, {"a", a}}))));
}

TEST(CanonicalChecksum, AbsentRecords) {
  auto no_meta = project(std::nullopt);
  EXPECT_FALSE(no_meta.checksum_canonical_hex().value());
  auto no_info = InMemoryProject({}, std::nullopt, meta({{"a.sysml", {kBodySha, "SHA256"}}}));
  EXPECT_FALSE(no_info.checksum_canonical_hex().value());
}

TEST(CanonicalChecksum, FirstFailingEntryInMapOrder) {
  auto p = project(meta({{"ok", {"", "NONE"}}, {"gone", {"", "MD5"}}, {"also-gone", {"", "MD5"}}}), {{"ok", ""}});
  auto r = p.checksum_canonical_hex();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_project_read());
  EXPECT_EQ(r.error().message(), "project read error: file `gone` not found");
  EXPECT_EQ(render_error_chain(r.error()), "project read error: file `gone` not found");
}

// A project whose records come from fixed answers, counting file opens.
class ScriptedProject : public ReadProject<InMemoryProjectError> {
 public:
  std::optional<InterchangeProjectInfoRaw> info;
  Result<std::optional<InterchangeProjectMetadataRaw>> meta = std::optional<InterchangeProjectMetadataRaw>();
  mutable int opened = 0;
  mutable int meta_reads = 0;

  Result<ProjectRecords> get_project() const override { return ProjectRecords{}; }
  Result<std::optional<InterchangeProjectInfoRaw>> get_info() const override { return info; }
  Result<std::optional<InterchangeProjectMetadataRaw>> get_meta() const override {
    ++meta_reads;
    return meta;
  }
  Result<SourceReaderPtr> read_source(std::string_view path) const override {
    ++opened;
    return std::unexpected(InMemoryProjectError::FileNotFound{std::string(path)});
  }
  Result<std::vector<Source>> sources(const ProjectContext&) const override { return std::vector<Source>{}; }
  Result<EnvProjectChecksum> checksum_hex() const override { return source_checksum(checksum_canonical_hex()); }
};

TEST(CanonicalChecksum, RecordTestOrder) {
  ScriptedProject p;  // no information record, one unreadable entry
  p.meta = meta({{"x.sysml", {"", "MD5"}}});
  // Local kinds canonicalise before testing for absent records.
  EXPECT_EQ(p.checksum_canonical_hex().error().message(), "project read error: file `x.sysml` not found");
  EXPECT_EQ(p.opened, 1);
  // Network kinds test first and open nothing.
  auto before = canonical_checksum_hex(p, RecordCheck::BeforeEntries);
  ASSERT_TRUE(before);
  EXPECT_FALSE(*before);
  EXPECT_EQ(p.opened, 1);

  // No information and a failing get_meta: the get_meta error.
  p.meta = std::unexpected(InMemoryProjectError::FileNotFound{".meta.json"});
  EXPECT_EQ(p.checksum_canonical_hex().error().message(), "project read error: file `.meta.json` not found");
  EXPECT_EQ(p.checksum_hex().error().message(), "project read error: file `.meta.json` not found");
}

TEST(CanonicalChecksum, InfoFailureSkipsMeta) {
  class FailingInfo : public ScriptedProject {
    Result<std::optional<InterchangeProjectInfoRaw>> get_info() const override {
      return std::unexpected(InMemoryProjectError::FileNotFound{".project.json"});
    }
  } p;
  EXPECT_FALSE(p.checksum_canonical_hex());
  EXPECT_EQ(p.meta_reads, 0);
}

// A project on disk with files of many sizes (empty, one byte, around the
// whole-read limit and the stream buffer, larger), entries of every kind.
struct DiskProject {
  TempDir dir;
  LocalSrcProject project{dir.path()};
  InterchangeProjectMetadataRaw recorded = meta({});  // every entry as "SHA256" of its content
  InterchangeProjectMetadataRaw listed = meta({});    // the entries as the project lists them

  DiskProject() {
    const std::size_t sizes[] = {0, 1, 2048, 65535, 65536, 65537, (1 << 20) - 1, 1 << 20, (1 << 20) + 1, 3 << 20};
    for (int i = 0; i < 300; ++i) {
      const std::size_t size = sizes[i % std::size(sizes)] + (i >= 10 ? i % 7 : 0);
      std::string body(size, '\0');
      for (std::size_t b = 0; b < size; ++b) body[b] = static_cast<char>('a' + (b * 31 + i) % 26);
      const std::string name = "d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".sysml";
      std::filesystem::create_directories(dir.path() / name.substr(0, 2));
      std::ofstream(dir.path() / name, std::ios::binary) << body;
      const std::string digest = sha256_hex(body);
      recorded.checksum->insert_or_assign(name, {digest, "SHA256"});
      // Every third entry recorded as "SHA256" in upper case, the rest to recompute.
      std::string upper = digest;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      listed.checksum->insert_or_assign(name, i % 3 == 0 ? InterchangeProjectChecksumRaw{upper, "SHA256"}
                                                         : InterchangeProjectChecksumRaw{"", i % 2 ? "NONE" : "MD5"});
    }
  }
};

TEST(CanonicalChecksum, SameForAnyThreadCount) {
  DiskProject disk;
  const std::string expected = canonical_project_digest_hex(info(), disk.recorded);
  for (std::size_t workers : {0, 1, 2, 3, 8, 64}) {
    auto r = canonical_checksum_of_records(disk.project, info(), disk.listed, RecordCheck::AfterEntries, workers);
    ASSERT_TRUE(r) << workers << ": " << r.error().message();
    ASSERT_TRUE(*r) << workers;
    EXPECT_EQ(**r, expected) << workers;
  }
}

TEST(CanonicalChecksum, FirstFailureInMapOrderForAnyThreadCount) {
  DiskProject disk;
  // Two unreadable entries late in the map and one early: the early one is
  // reported whichever worker reaches a file first.
  disk.listed.checksum->insert_or_assign("missing-late.sysml", {"", "NONE"});
  std::filesystem::create_directories(disk.dir.path() / "dir.sysml");
  disk.listed.checksum->insert_or_assign("dir.sysml", {"", "NONE"});
  auto early = meta({{"d0/f5.sysml", {"", "NONE"}}, {"missing-early.sysml", {"", "NONE"}}});
  for (const auto& [path, entry] : *disk.listed.checksum) early.checksum->insert_or_assign(path, entry);
  for (std::size_t workers : {0, 1, 2, 8}) {
    auto r = canonical_checksum_of_records(disk.project, info(), early, RecordCheck::AfterEntries, workers);
    ASSERT_FALSE(r) << workers;
    EXPECT_TRUE(r.error().is_project_read()) << workers;
    EXPECT_NE(r.error().message().find("missing-early.sysml"), std::string::npos) << workers << r.error().message();
    // Without the early one, the first failing entry is the late missing file.
    auto late = canonical_checksum_of_records(disk.project, info(), disk.listed, RecordCheck::AfterEntries, workers);
    ASSERT_FALSE(late) << workers;
    EXPECT_NE(late.error().message().find("missing-late.sysml"), std::string::npos) << workers << late.error().message();
  }
  // A directory listed as a file fails its read, not its opening.
  disk.listed.checksum->erase("missing-late.sysml");
  for (std::size_t workers : {0, 8}) {
    auto r = canonical_checksum_of_records(disk.project, info(), disk.listed, RecordCheck::AfterEntries, workers);
    ASSERT_FALSE(r) << workers;
    EXPECT_FALSE(r.error().is_project_read()) << workers;
    EXPECT_EQ(r.error().path(), "dir.sysml") << workers;
  }
}

// A project on disk whose metadata document is large enough to be read in
// two steps (its checksum map first, the whole record beside the hashing of
// the files): the checksum, or the failure reported, is that of reading
// both records whole before any file.
TEST(CanonicalChecksum, LargeMetadataDocumentAsIfReadWholeFirst) {
  DiskProject disk;
  auto listed = disk.listed;
  auto recorded = disk.recorded;
  for (int i = 0; i < 2000; ++i) {
    const std::string symbol = "Symbol" + std::to_string(i);
    const std::string file = "d" + std::to_string(i % 5) + "/f" + std::to_string(i % 300) + ".sysml";
    listed.index.insert_or_assign(symbol, file);
    recorded.index.insert_or_assign(symbol, file);
  }
  auto missing = listed;
  missing.checksum->insert_or_assign("missing.sysml", {"", "NONE"});
  auto no_map = listed;
  no_map.checksum.reset();
  // `from` replaced in `text` where it first occurs (or last).
  auto replaced = [](std::string text, std::string_view from, std::string_view to, bool last = false) {
    const auto at = last ? text.rfind(from) : text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // A map of many entries, whose files are hashed while the rest of it is
  // still being read; the last entry is one to recompute ("NONE").
  auto many = listed;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "m" + std::to_string(i % 7) + "/g" + std::to_string(i) + ".sysml";
    std::filesystem::create_directories(disk.dir.path() / name.substr(0, 2));
    std::ofstream(disk.dir.path() / name, std::ios::binary) << "package G" << i << ";";
    many.checksum->insert_or_assign(name, {"", i % 2 ? "NONE" : "MD5"});
  }
  const std::string many_text = to_pretty_json(many);
  const std::string last_key = "\"m" + std::to_string(2999 % 7) + "/g2999.sysml\": {";
  const std::string last_algorithm = "\"algorithm\": \"NONE\"";
  // The same with a missing file first.
  auto many_missing = meta({{"missing.sysml", {"", "NONE"}}});
  for (const auto& [path, entry] : *many.checksum) many_missing.checksum->insert_or_assign(path, entry);
  many_missing.index = many.index;
  const std::string many_missing_text = to_pretty_json(many_missing);
  const std::string created = "\"created\": \"2025-01-01T00:00:00Z\"";
  const std::string missing_text = to_pretty_json(missing);
  // Texts with escapes, and a listed file named again before its own entry
  // (whose value then counts, at the first place).
  const std::string escaped_text =
      replaced(to_pretty_json(listed), "\"checksum\": {",
               R"("checksum": {"d\u0031/f1.sysml": {"value": "x", "algorithm": "MD5"},
               "d\u0032/new.sysml": {"value": "A\u0042C", "algorithm": "S\u0048A256"},)");
  struct Case {
    const char* name;
    std::string meta_text;
    bool with_info = true;
  } cases[] = {
      {"listed", to_pretty_json(listed)},
      {"no information record", to_pretty_json(listed), false},
      {"no checksum map", to_pretty_json(no_map)},
      {"a missing file", missing_text},
      {"a missing file, no information record", missing_text, false},
      {"a broken member beside a missing file", replaced(missing_text, created, "\"created\": 5")},
      {"a field twice", replaced(missing_text, created, created + ", " + created)},
      {"a broken checksum map", replaced(missing_text, "\"algorithm\": \"NONE\"", "\"algorithm\": 5")},
      {"escaped texts, a file listed twice", escaped_text},
      {"many entries", many_text},
      {"many entries, an early file listed again late",
       replaced(many_text, last_key, "\"d1/f1.sysml\": {\"value\": \"ABCDEF\", \"algorithm\": \"SHA256\"}, " + last_key)},
      {"many entries, the last one broken", replaced(many_text, last_algorithm, "\"algorithm\": 5", true)},
      {"many entries, a missing file first", many_missing_text},
      {"many entries, a missing file first, the last one broken",
       replaced(many_missing_text, last_algorithm, "\"algorithm\": 5", true)},
      {"many entries, a missing file first, a file listed again late",
       replaced(many_missing_text, last_key, "\"missing.sysml\": {\"value\": \"ab\", \"algorithm\": \"SHA256\"}, " + last_key)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.meta_text.size(), std::size_t{1} << 16);
    std::filesystem::remove(disk.project.info_path());
    if (c.with_info) {
      ASSERT_TRUE(write_project_info(disk.project, info(), true));
    }
    std::ofstream(disk.project.meta_path(), std::ios::binary | std::ios::trunc) << c.meta_text;
    auto ours = disk.project.checksum_canonical_hex();
    auto records = read_local_src_project(disk.project);
    if (!records) {
      ASSERT_FALSE(ours);
      EXPECT_EQ(ours.error().message(), records.error().message());
      continue;
    }
    auto whole_first = canonical_checksum_of_records(disk.project, records->first, records->second,
                                                     RecordCheck::AfterEntries, 0);
    ASSERT_EQ(ours.has_value(), whole_first.has_value());
    if (!ours) {
      EXPECT_EQ(ours.error().message(), whole_first.error().message());
      continue;
    }
    EXPECT_EQ(*ours, *whole_first);
  }
  // The first case against the records as computed by hand.
  std::ofstream(disk.project.meta_path(), std::ios::binary | std::ios::trunc) << cases[0].meta_text;
  ASSERT_TRUE(write_project_info(disk.project, info(), true));
  EXPECT_EQ(disk.project.checksum_canonical_hex().value(), canonical_project_digest_hex(info(), recorded));
}

// Links that stay inside the project are read through, whatever their
// form, also when the project's own directory is reached through a link.
// What a hostile project can list fails its entry at once, as a single
// read of the file does: a link out of the project (to a file or to a
// device) and a FIFO (opening must not wait for a writer).
TEST(CanonicalChecksum, LinksInsideTheProjectAreFollowedHostileFilesFail) {
  TempDir dir;
  const auto root = dir.path() / "p";
  std::filesystem::create_directories(root / "a");
  std::filesystem::create_directories(root / "b");
  std::ofstream(root / "a" / "real.sysml", std::ios::binary) << kBody;
  std::ofstream(dir.path() / "secret.sysml", std::ios::binary) << kBody;
  std::filesystem::create_symlink("../a/real.sysml", root / "b" / "relative.sysml");
  std::filesystem::create_symlink(root / "a" / "real.sysml", root / "b" / "absolute.sysml");
  std::filesystem::create_directory_symlink("a", root / "c");
  std::filesystem::create_symlink("../../p/a/real.sysml", root / "b" / "out-and-back.sysml");
  std::filesystem::create_directory_symlink(root, dir.path() / "linked-root");
  const char* inside[] = {"a/real.sysml", "b/relative.sysml", "b/absolute.sysml", "c/real.sysml",
                          "b/out-and-back.sysml", "b/../a/./real.sysml"};
  auto listed = meta({});
  auto recorded = meta({});
  for (const char* path : inside) {
    listed.checksum->insert_or_assign(path, {"", "NONE"});
    recorded.checksum->insert_or_assign(path, {kBodySha, "SHA256"});
  }
  const std::string expected = canonical_project_digest_hex(info(), recorded);
  struct Hostile {
    const char* path;
    std::function<void(const std::filesystem::path&)> make;
    std::string message_end;
  } hostile[] = {
      {"b/out.sysml", [&](const auto& p) { std::filesystem::create_symlink("../../secret.sysml", p); },
       "path `b/out.sysml`\n  leads outside the project directory, to `" +
           std::filesystem::canonical(dir.path() / "secret.sysml").string() + "`"},
      {"b/zero.sysml", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "path `b/zero.sysml`\n  leads outside the project directory, to `/dev/zero`"},
      {"b/fifo.sysml", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
  };
  for (const auto& at : {root, dir.path() / "linked-root"}) {
    for (std::size_t workers : {0, 8}) {
      SCOPED_TRACE(at.string() + " " + std::to_string(workers));
      auto r = canonical_checksum_of_records(LocalSrcProject{at}, info(), listed, RecordCheck::AfterEntries, workers);
      ASSERT_TRUE(r) << r.error().message();
      ASSERT_TRUE(*r);
      EXPECT_EQ(**r, expected);
      for (const auto& h : hostile) {
        SCOPED_TRACE(h.path);
        h.make(root / h.path);
        auto with = listed;
        with.checksum->insert_or_assign(h.path, {"", "NONE"});
        auto failed = canonical_checksum_of_records(LocalSrcProject{at}, info(), with, RecordCheck::AfterEntries, workers);
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().message().ends_with(h.message_end)) << failed.error().message();
        std::filesystem::remove(root / h.path);
      }
    }
  }
}

// Files read in batches by the workers give what reading them one at a time
// gives: the same digest, and for a file that fails in the middle of a
// worker's batch the same error, before a later failing file. The opener's
// batch reads exactly the small regular files below the project and leaves
// the others to the file-at-a-time path.
TEST(CanonicalChecksum, BatchedReadsAsOneFileAtATime) {
  TempDir dir;
  const auto root = dir.path() / "p";
  std::filesystem::create_directories(root);
  std::ofstream(dir.path() / "secret.sysml", std::ios::binary) << kBody;
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) {
    names.push_back(fmt::format("f{:03}.sysml", i));
    std::string body(2048 + i, static_cast<char>('a' + i % 26));
    std::ofstream(root / names.back(), std::ios::binary) << body;
  }
  const std::string big(3 << 16, 'b');
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    bool fails;
  } cases[] = {
      {"a regular file", [](const auto& p) { std::ofstream(p, std::ios::binary) << kBody; }, false},
      {"an empty file", [](const auto& p) { std::ofstream(p, std::ios::binary).flush(); }, false},
      {"a file longer than a batch holds", [&](const auto& p) { std::ofstream(p, std::ios::binary) << big; }, false},
      {"a link inside", [](const auto& p) { std::filesystem::create_symlink("f003.sysml", p); }, false},
      {"a FIFO", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
      {"a link to /dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }, true},
      {"a link outside", [](const auto& p) { std::filesystem::create_symlink("../secret.sysml", p); }, true},
      {"a directory", [](const auto& p) { std::filesystem::create_directory(p); }, true},
      {"a missing file", [](const auto&) {}, true},
      // Fails only for a reader without the right to override the mode.
      {"an unreadable file",
       [](const auto& p) {
         std::ofstream(p, std::ios::binary) << kBody;
         std::filesystem::permissions(p, std::filesystem::perms::none);
       },
       ::geteuid() != 0},
  };
  // The file under test sits in the middle of a worker's batch; a
  // missing file later in the map fails only when nothing before it does.
  const std::string tested = "f100-tested.sysml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(root / tested);
    for (bool later_failure : {false, true}) {
      auto listed = meta({});
      for (const auto& name : names) {
        listed.checksum->insert_or_assign(name, {"", "NONE"});
        if (name == "f100.sysml") listed.checksum->insert_or_assign(tested, {"", "NONE"});
        if (later_failure && name == "f150.sysml") listed.checksum->insert_or_assign("f150-missing.sysml", {"", "NONE"});
      }
      auto one_at_a_time = canonical_checksum_of_records(LocalSrcProject{root}, info(), listed, RecordCheck::AfterEntries, 0);
      auto batched = canonical_checksum_of_records(LocalSrcProject{root}, info(), listed, RecordCheck::AfterEntries, 8);
      ASSERT_EQ(one_at_a_time.has_value(), !c.fails && !later_failure);
      ASSERT_EQ(batched.has_value(), one_at_a_time.has_value());
      if (batched) {
        EXPECT_EQ(*batched, *one_at_a_time);
      } else {
        EXPECT_EQ(batched.error().message(), one_at_a_time.error().message());
        EXPECT_EQ(batched.error().debug(), one_at_a_time.error().debug());
        EXPECT_NE(batched.error().message().find(c.fails ? tested : "f150-missing.sysml"), std::string::npos)
            << batched.error().message();
      }
    }
    // The opener's batch alone: the regular files below the project, read
    // whole, and nothing else.
    LocalSrcProject project{root};
    auto opener = project.source_opener();
    const std::vector<std::string_view> paths = {"f000.sysml", tested, "f001.sysml", "../secret.sysml"};
    std::vector<std::string> read(paths.size());
    std::vector<bool> whole(paths.size());
    const bool batched = opener.read_whole(paths, kBatchedReadLimit, [&](std::size_t k, std::string_view content) {
      whole.at(k) = true;
      read.at(k) = std::string(content);
    });
    // Without a ring for this thread (a kernel that refuses one) nothing is read.
    if (batched) {
      EXPECT_TRUE(whole[0] && whole[2]);
      EXPECT_EQ(read[0], std::string(2048, 'a'));
      EXPECT_EQ(read[2], std::string(2049, 'b'));
      EXPECT_FALSE(whole[3]);
      const std::string_view name = c.name;
      const bool small_regular = name == "a regular file" || name == "a link inside" || name == "an unreadable file";
      EXPECT_EQ(whole[1], small_regular && !c.fails);
    }
    std::filesystem::remove_all(root / tested);
  }
}

TEST(HashReader, FilesWholeOrStreamed) {
  DiskProject disk;
  for (const auto& [path, entry] : *disk.recorded.checksum) {
    auto reader = disk.project.read_source(path);
    ASSERT_TRUE(reader) << path;
    auto digest = hash_reader(**reader);
    ASSERT_TRUE(digest) << path;
    EXPECT_EQ(to_hex(*digest), entry.value) << path;
  }
}

TEST(HashReader, StreamsEveryByte) {
  std::string big(100000, 'x');
  BytesSourceReader reader(big);
  EXPECT_EQ(to_hex(*hash_reader(reader)), sha256_hex(big));
  BytesSourceReader empty("");
  EXPECT_EQ(to_hex(*hash_reader(empty)), sha256_hex(""));
}

}  // namespace
}  // namespace kestro::project::project_checksum_test
