/*
 * Checks the zip reader by writing real archives to a temporary directory, often breaking a few of
 * their bytes, and comparing the listing, the contents and the error text with what is expected.
 * The fixture offers one archive path, so a test that tries several kinds of damage rewrites that
 * file for each of them and opens it again. Entries are read whole by name or piece by piece
 * through a streaming reader, and some tests demand that both ways, or a file and a memory buffer,
 * give the same outcome. Two table tests work on bare entry records without an archive.
 */
#include "kestro/utils/zip_reader.hpp"

#include <fcntl.h>

#include <functional>
#include <zlib.h>

#include <gtest/gtest.h>

#include "kestro/project/kpar_error.hpp"
#include "kestro/utils/fs_error.hpp"
#include "zip_fixture.hpp"

namespace kestro::zip::zip_test {
namespace {


// The text repeats after 97 lines, well within deflate's 32 KiB window, so it shrinks strongly.
// The loop overshoots and `resize` cuts the last line, which gives exactly `n` bytes, or an empty
// string for 0.
std::string repetitive(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; out.size() < n; ++i) out += "part " + std::to_string(i % 97) + " of a project file\n";
  out.resize(n);
  return out;
}

// Lowest byte first, the order used in zip headers: 0x7fffffff becomes FF FF FF 7F. The tests
// splice the result into archives or search for it there.
std::string le32_bytes(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// Bytes that deflate cannot shrink.
std::string noise(std::size_t n) {
  std::string out(n, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  // The fixed seed gives the same bytes on every run. Each byte comes from the top of the state,
  // because the low bits of such a generator repeat after short periods and would give deflate
  // something to shrink.
  for (char& c : out) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    c = static_cast<char>(state >> 56);
  }
  return out;
}

// Keeps the order of `entries()`, so a comparison checks the order as well as the names.
std::vector<std::string> names(const ZipArchive& archive) {
  std::vector<std::string> out;
  for (const auto& e : archive.entries()) out.push_back(e.name);
  return out;
}

class ZipReaderTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from `dir`, which must stay declared above it: members are initialised in the order of
  // their declaration.
  std::filesystem::path path = dir.path() / "a.kpar";
  std::string big = repetitive(200000);

  // For archives that are expected to open. Tests of a failing open call `ZipArchive::open`
  // themselves to look at the error.
  ZipArchive open_ok() {
    auto archive = ZipArchive::open(path);
    if (!archive) ADD_FAILURE() << archive.error().message();
    return std::move(*archive);
  }
};

TEST_F(ZipReaderTest, ListsAndReadsStoredAndDeflatedEntries) {
  make_zip(path, {{"proj/.project.json", "{\"name\":\"x\"}"},
                  {"proj/src/big.sysml", big, true},
                  {"\xC3\xA9t\xC3\xA9.sysml", "", true},
                  {"empty", ""}});
  auto archive = open_ok();
  EXPECT_EQ(names(archive),
            (std::vector<std::string>{"proj/.project.json", "proj/src/big.sysml", "\xC3\xA9t\xC3\xA9.sysml", "empty"}));
  EXPECT_EQ(archive.entries()[0].method, kMethodStored);
  EXPECT_EQ(archive.entries()[1].method, kMethodDeflated);
  // With 200000 bytes of content the bound is 50000, so the entry was really compressed and not
  // just labelled as deflated.
  EXPECT_LT(archive.entries()[1].compressed_size, big.size() / 4);
  EXPECT_EQ(archive.entries()[1].size, big.size());
  EXPECT_EQ(archive.read_entry("proj/.project.json").value(), "{\"name\":\"x\"}");
  EXPECT_EQ(archive.read_entry("proj/src/big.sysml").value(), big);
  EXPECT_EQ(archive.read_entry("\xC3\xA9t\xC3\xA9.sysml").value(), "");
  EXPECT_EQ(archive.read_entry("empty").value(), "");
}

TEST_F(ZipReaderTest, StreamsAnEntryInSmallReads) {
  make_zip(path, {{"d", big, true}, {"s", big}});
  auto archive = open_ok();
  for (const char* name : {"d", "s"}) {
    auto reader = archive.open_entry(name);
    ASSERT_TRUE(reader) << reader.error().message();
    std::string got;
    // Seven does not divide 200000 (28571 * 7 = 199997), so even full reads end with a short one
    // of 3 bytes. The reader has to resume in the middle of stored as well as inflated data.
    char buf[7];
    while (true) {
      auto n = reader->read(buf);
      ASSERT_TRUE(n) << n.error().message();
      if (*n == 0) break;
      got.append(buf, *n);
    }
    EXPECT_EQ(got, big) << name;
    // The end of an entry lasts: one more read gives 0 again, not an error.
    EXPECT_EQ(reader->read(buf).value(), 0u);
  }
}

TEST_F(ZipReaderTest, LookupIsExactAndTellsAbsenceApart) {
  make_zip(path, {{".project.json", "top"}, {"proj/.project.json", "inner"}, {"proj/.Meta.json", "m"}});
  auto archive = open_ok();
  EXPECT_EQ(archive.find("proj/.project.json").value(), 1u);
  EXPECT_EQ(archive.read_entry(".project.json").value(), "top");
  // Each name misses by one thing: letter case, a directory without an entry of its own, a leading
  // slash, or no name at all.
  for (const char* absent : {"proj/.meta.json", ".Project.json", "proj/", "/proj/.project.json", ""}) {
    auto found = archive.open_entry(absent);
    ASSERT_FALSE(found) << absent;
    EXPECT_TRUE(found.error().is_not_found());
    EXPECT_EQ(found.error().message(), "specified file not found in archive");
  }
}

TEST_F(ZipReaderTest, MissingFileIsAnIoError) {
  auto archive = ZipArchive::open(dir.path() / "nope.kpar");
  ASSERT_FALSE(archive);
  EXPECT_TRUE(archive.error().holds<ZipError::Io>());
  EXPECT_EQ(archive.error().message(), "No such file or directory (os error 2)");
}

TEST_F(ZipReaderTest, BrokenArchivesAreInvalid) {
  make_zip(path, {{"a", "hello"}, {"b", big, true}});
  // Every case below is cut from this sound copy, so the damages do not add up.
  const std::string good = read_bytes(path);
  // An end record without a comment has 22 bytes, with the directory offset at byte 16. Cutting
  // the last 4 bytes of the file therefore leaves 18, too few for a whole record.
  const auto end = good.rfind("PK\x05\x06");
  const auto central = good.find("PK\x01\x02");
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"empty file", "", "invalid zip archive: could not find end of central directory record"},
      {"text", "{\"name\": \"not a zip\"}\n", "invalid zip archive: could not find end of central directory record"},
      {"end record cut", good.substr(0, good.size() - 4),
       "invalid zip archive: could not find end of central directory record"},
      {"directory offset beyond its end", good.substr(0, end + 16) + le32_bytes(central + 1000) + good.substr(end + 20),
       "invalid zip archive: central directory offset or size out of range"},
      {"central header damaged", good.substr(0, central) + "XX" + good.substr(central + 2),
       "invalid zip archive: invalid central directory header of entry 0"},
  };
  for (const auto& c : cases) {
    write_text(path, c.bytes);
    auto archive = ZipArchive::open(path);
    ASSERT_FALSE(archive) << c.what;
    EXPECT_TRUE(archive.error().holds<ZipError::InvalidArchive>()) << c.what;
    EXPECT_EQ(archive.error().message(), c.message) << c.what;
  }
  // The error as a KPAR reader reports it.
  auto failed = ZipArchive::open(path);
  // The file still holds the last case of the loop, the damaged central header. Another case added
  // after it would change the message expected here.
  project::ZipArchiveError wrapped(project::ZipArchiveError::ReadArchive{"lib.kpar", failed.error()});
  EXPECT_EQ(wrapped.message(),
            "failed to parse zip archive `lib.kpar`: invalid zip archive: invalid central directory header of entry 0");
}

TEST_F(ZipReaderTest, DamagedEntryDataFailsTheRead) {
  make_zip(path, {{"stored", "hello"}, {"deflated", big, true}});
  // zlib's `crc32` started from 0 is the checksum that zip headers record, so its little-endian
  // bytes can be found in the file and replaced.
  auto crc = [](std::string_view s) { return static_cast<std::uint32_t>(crc32(0, (const Bytef*)s.data(), s.size())); };
  // A CRC-32 that does not match the content, in both headers.
  patch_bytes(path, le32_bytes(crc("hello")), le32_bytes(crc("hellO")));
  {
    auto archive = open_ok();
    auto read = archive.read_entry("stored");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "invalid zip archive: CRC-32 mismatch in entry `stored`");
    // A bad checksum concerns its own entry; the neighbour in the same archive still reads.
    EXPECT_EQ(archive.read_entry("deflated").value(), big);
  }
  // Garbage in the middle of the deflate stream.
  {
    auto archive = open_ok();
    const auto& e = archive.entries()[1];
    // The data offset counts from the start of the file and so indexes `bytes` directly. Adding
    // half the compressed size puts the garbage well inside the stream.
    auto offset = archive.data_offset(e).value() + e.compressed_size / 2;
    std::string bytes = read_bytes(path);
    for (int i = 0; i < 16; ++i) bytes[offset + i] = static_cast<char>(0xA5 ^ i);
    write_text(path, bytes);
  }
  // Opened anew after the rewrite, so that nothing learned from the earlier bytes can hide the
  // damage.
  auto archive = open_ok();
  auto read = archive.read_entry("deflated");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().holds<ZipError::InvalidArchive>());
  // Only the entry's name is required in the message, since garbage can show up as a bad stream, a
  // wrong size or a wrong checksum.
  EXPECT_NE(read.error().message().find("entry `deflated`"), std::string::npos) << read.error().message();
}

// `read_all` inflates a deflated entry in one call, the streaming reader
// piece by piece with zlib: on a sound entry and on every kind of damage,
// both give the same bytes or the same failure.
TEST_F(ZipReaderTest, WholeEntryAndStreamedReadsAgree) {
  auto crc = [](std::string_view s) { return static_cast<std::uint32_t>(crc32(0, (const Bytef*)s.data(), s.size())); };
  // Opens the archive first to learn where the data begins, behind the local header and the name.
  // `at` counts from the first compressed byte.
  auto garble = [&](std::size_t at) {
    auto archive = open_ok();
    const auto& e = archive.entries()[0];
    auto offset = archive.data_offset(e).value() + at;
    std::string bytes = read_bytes(path);
    for (int i = 0; i < 16; ++i) bytes[offset + i] = static_cast<char>(0xA5 ^ i);
    write_text(path, bytes);
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string_view error;  // empty: the entry reads whole
  } cases[] = {
      {"sound", [] {}, ""},
      {"claims one byte less", [&] { claim_entry_size(path, 199999); }, "entry `e` is larger than its recorded size"},
      {"claims one byte more", [&] { claim_entry_size(path, 200001); }, "entry `e` is shorter than its recorded size"},
      {"claims ten bytes", [&] { claim_entry_size(path, 10); }, "entry `e` is larger than its recorded size"},
      {"wrong CRC-32", [&] { patch_bytes(path, le32_bytes(crc(big)), le32_bytes(crc(big) ^ 1)); },
       "CRC-32 mismatch in entry `e`"},
      {"garbage in the stream", [&] { garble(40); }, "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Damage changes the file for good, so each case starts from a new archive. The true size is
    // 200000, which the claims miss by one byte either way or by far.
    make_zip(path, {{"e", big, true}});
    c.damage();
    auto archive = open_ok();
    auto whole = archive.read_entry("e");
    // Opening works in every case here, and `value()` would throw if it did not: wrong sizes and
    // checksums come to light only while the data is read.
    auto reader = archive.open_entry("e").value();
    std::expected<std::string, ZipError> streamed = std::string();
    char buffer[1000];
    for (;;) {
      auto n = reader.read(buffer);
      if (!n) {
        // The failure replaces the bytes gathered so far, so a stream that breaks off halfway
        // never counts as content.
        streamed = std::unexpected(n.error());
        break;
      }
      if (*n == 0) break;
      streamed->append(buffer, *n);
    }
    ASSERT_EQ(whole.has_value(), streamed.has_value());
    if (whole) {
      EXPECT_TRUE(c.error.empty());
      EXPECT_EQ(*whole, big);
      EXPECT_EQ(*streamed, big);
      continue;
    }
    EXPECT_EQ(whole.error().message(), streamed.error().message());
    // For garbage the exact wording is left open; that both readers fail with the same message is
    // the whole check.
    if (c.error != "?") {
      EXPECT_EQ(whole.error().message(), "invalid zip archive: " + std::string(c.error));
    }
  }
}

// A deflated entry of 1 MiB that claims almost 4 GiB: the reader's memory
// follows the bytes inflated, not the claim, and the read fails cleanly in a
// process that could not hold the claim.
TEST_F(ZipReaderTest, ClaimedSizeDoesNotDriveAllocation) {
  make_zip(path, {{"claims-4-GiB", noise(1 << 20), true}});
  // Stays below 0xFFFFFFFF, the value that refers a reader to the zip64 field for the real size,
  // so this claim is taken as it stands.
  claim_entry_size(path, 0xFFFFFFF0u);
  // 256 MiB hold the real content many times over but not the claim. The function reports by
  // number which step went wrong: 2 for the open, 3 for a read that succeeded, 4 for another
  // message.
  int status = run_with_memory_limit(256u << 20, [&] {
    auto archive = ZipArchive::open(path);
    if (!archive) return 2;
    auto read = archive->read_entry("claims-4-GiB");
    if (read) return 3;
    return read.error().message() == "invalid zip archive: entry `claims-4-GiB` is shorter than its recorded size" ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(ZipReaderTest, OverlappingEntriesAreInvalid) {
  // Entries that share bytes inflate the same data again and again: one
  // header named twice, or data that runs over the next entry's header.
  struct Case {
    const char* what;
    // Each entry takes 30 bytes of header, 1 of name and 5 of data, so the headers lie at 0, 36
    // and 72 and the directory at 108. Offset 0 puts `b` on the header of `a`. A compressed size
    // of 40 lets `a` end at 71, past 36, and `b` at 107, past 72 but still before the directory.
    std::size_t entry, field;
    std::uint32_t value;
    const char* message;
  } cases[] = {
      {"one header for two entries", 1, 42, 0, "invalid zip archive: entries `a` and `b` overlap"},
      {"data over the next header", 0, 20, 40, "invalid zip archive: entries `a` and `b` overlap"},
      {"data over the last header", 1, 20, 40, "invalid zip archive: entries `b` and `c` overlap"},
  };
  for (const auto& c : cases) {
    make_zip(path, {{"a", "hello"}, {"b", "world"}, {"c", "again"}});
    // The untouched archive has to open first, so that the later failure can only come from the
    // patched field.
    ASSERT_TRUE(ZipArchive::open(path)) << c.what;
    patch_central_field(path, c.entry, c.field, c.value);
    auto archive = ZipArchive::open(path);
    ASSERT_FALSE(archive) << c.what;
    EXPECT_TRUE(archive.error().holds<ZipError::InvalidArchive>()) << c.what;
    EXPECT_EQ(archive.error().message(), c.message) << c.what;
  }
  // Entries that only touch are fine, and their declared sizes add up.
  make_zip(path, {{"a", "hello"}, {"b", big, true}, {"c", ""}});
  auto archive = open_ok();
  // The sum is 5 + 200000 + 0 = 200005; the empty entry adds nothing.
  EXPECT_EQ(archive.declared_size(), 5 + big.size());
}

TEST_F(ZipReaderTest, UnsupportedMethodIsListedButNotRead) {
  make_zip(path, {{"b.bz2", big, false, 12}, {"ok", "fine"}});
  // Opening the archive must not fail over one entry's method. The refusal comes when that entry
  // is opened, and its neighbour stays readable.
  auto archive = open_ok();
  EXPECT_EQ(archive.entries()[0].method, 12);
  EXPECT_EQ(method_name(archive.entries()[0].method), "Bzip2");
  auto read = archive.open_entry("b.bz2");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().holds<ZipError::UnsupportedArchive>());
  EXPECT_EQ(read.error().message(), "unsupported zip archive: compression method Bzip2 of entry `b.bz2`");
  EXPECT_EQ(archive.read_entry("ok").value(), "fine");
}

TEST_F(ZipReaderTest, Zip64CommentAndLeadingBytes) {
  // Three difficulties at once: the comment starts with the end record's signature, so a search
  // from the back meets a false record first; the 7 leading bytes make every recorded offset 7 too
  // small; and sizes, offsets and counts are in zip64 form.
  make_zip(path, {{"a", "first"}, {"b", big, true}}, {.zip64 = true, .comment = "PK\x05\x06 a comment", .prefix = "#!stub\n"});
  auto archive = open_ok();
  EXPECT_EQ(archive.comment(), "PK\x05\x06 a comment");
  EXPECT_EQ(names(archive), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(archive.read_entry("a").value(), "first");
  EXPECT_EQ(archive.read_entry("b").value(), big);
}

TEST_F(ZipReaderTest, EntryAttributes) {
  make_zip(path, {{"exec", "x", false, -1, 0100755u << 16, 3},
                  {"dos-dir/", "", false, -1, 0x10 | 0x01, 0},
                  {"xAy.txt", "cp437"}});
  // Python would store an accented name as UTF-8 and flag it so, hence the plain name that is
  // patched afterwards. The equal length keeps all offsets right.
  patch_bytes(path, "xAy.txt", "x\x82y.txt");  // é in code page 437, no UTF-8 flag
  auto archive = open_ok();
  const auto& e = archive.entries();
  EXPECT_EQ(e[0].unix_mode(), 0100755u);
  // The directory bit 0x10 gives 040775, and the read-only bit 0x01 then takes away the write
  // permissions.
  EXPECT_EQ(e[1].unix_mode(), 040555u);
  EXPECT_TRUE(e[1].is_dir());
  EXPECT_FALSE(e[0].is_encrypted());
  EXPECT_EQ(e[2].name, "x\xC3\xA9y.txt");
  EXPECT_EQ(archive.read_entry("x\xC3\xA9y.txt").value(), "cp437");
  // The data offset points at the stored bytes.
  EXPECT_EQ(read_bytes(path).substr(archive.data_offset(e[0]).value(), 1), "x");
}

TEST(ZipEntryMode, FromExternalAttributes) {
  struct Case {
    int host;
    std::uint32_t attributes;
    std::optional<std::uint32_t> mode;
  } cases[] = {
      {3, 0100644u << 16, 0100644u},
      {3, 0x20, 0u},                            // made on Unix: the upper half, even when zero
      {11, 0120777u << 16, 0120777u},           // another host with a mode set
      {0, 0x20, 0100664u},                      // DOS file
      {0, 0x21, 0100444u},                      // DOS read-only file
      {0, 0x10, 040775u},                       // DOS directory
      {11, 0x20, std::nullopt},                 // another host without a mode
      {3, 0, std::nullopt},                     // no attributes at all
  };
  for (const auto& c : cases) {
    ZipEntry e;
    // The host belongs in the high byte: host 3 gives 3 * 256 + 20 = 788.
    e.version_made_by = static_cast<std::uint16_t>(c.host << 8 | 20);
    e.external_attributes = c.attributes;
    EXPECT_EQ(e.unix_mode(), c.mode) << c.host << " " << c.attributes;
  }
}

// What counts is where a path leads, not whether it contains `..`: `a/../b` goes down to depth 1,
// back to 0 and down again, while `a/../../b` would reach -1.
TEST(ZipEntryName, SafeNames) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"a.sysml", true}, {"proj/.project.json", true}, {"a/../b", true}, {"./a", true}, {"dir/", true},
      {"", false},       {"/etc/passwd", false},       {"../a", false},  {"a/../../b", false},
  };
  for (const auto& c : cases) {
    ZipEntry e;
    e.name = c.name;
    EXPECT_EQ(e.has_safe_name(), c.safe) << c.name;
  }
  ZipEntry nul;
  // The explicit length keeps the zero byte. Without it the string would end after `a` and the
  // check would test nothing.
  nul.name = std::string("a\0b", 3);
  EXPECT_FALSE(nul.has_safe_name());
}

TEST_F(ZipReaderTest, FromDescriptorIgnoresThePosition) {
  make_zip(path, {{"a", "bytes"}});
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ::lseek(fd, 3, SEEK_SET);
  // The descriptor stands at byte 3 by now, so a reader that started from the current position
  // would look in the wrong places. It is handed over here, and the test does not close it.
  auto archive = ZipArchive::from_fd(UniqueFd(fd));
  ASSERT_TRUE(archive) << archive.error().message();
  // Reading through the new object shows that a move takes along everything a read needs.
  ZipArchive moved = std::move(*archive);
  EXPECT_EQ(moved.read_entry("a").value(), "bytes");
}

// An archive held in memory reads as the same bytes in a file do: the
// entries, their contents whole and streamed, and every failure, a read
// past the end of the bytes included.
TEST_F(ZipReaderTest, BytesInMemoryReadAsTheFileDoes) {
  make_zip(path, {{"stored", "hello"}, {"deflated", big, true}, {"empty", ""}});
  const std::string good = read_bytes(path);
  const auto central = good.find("PK\x01\x02");
  const auto end = good.rfind("PK\x05\x06");
  std::string damaged = good;
  // The local header of `deflated` starts at 41, after 30 + 6 + 5 bytes of the first entry. Bytes
  // 60 to 75 thus run from byte 19 of that header to the fifth letter of its name, and `stored`
  // stays intact.
  for (int i = 0; i < 16; ++i) damaged[60 + i] ^= static_cast<char>(0x5A);
  // The directory claims the first entry's data runs far past the end.
  std::string long_claim = good;
  long_claim.replace(central + 20, 4, le32_bytes(0x7fffffff));
  // The sound archive must stay first, because the last check in the loop below relies on index 0.
  const std::string cases[] = {good,
                               damaged,
                               long_claim,
                               good.substr(0, central) + "XX" + good.substr(central + 2),
                               good.substr(0, end + 16) + le32_bytes(central + 1000) + good.substr(end + 20),
                               "",
                               good.substr(0, good.size() - 4)};
  // What a reading gives: each entry's content or failure, or the failure
  // to read the directory.
  const auto outcome = [](std::expected<ZipArchive, ZipError> archive) {
    if (!archive) return "archive: " + archive.error().message();
    std::string out;
    for (const ZipEntry& e : archive->entries()) {
      auto whole = archive->read_entry(e.name);
      // Content and failure go into the same text under the same label, so comparing two strings
      // compares every entry at once.
      out += e.name + " whole: " + (whole ? *whole : whole.error().message()) + "\n";
      auto reader = archive->open_entry(e.name);
      if (!reader) {
        out += e.name + " streamed: " + reader.error().message() + "\n";
        continue;
      }
      std::string got;
      char buf[1000];
      for (;;) {
        auto n = reader->read(buf);
        if (!n) {
          got = n.error().message();
          break;
        }
        if (*n == 0) break;
        got.append(buf, *n);
      }
      out += e.name + " streamed: " + got + "\n";
    }
    return out;
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    write_text(path, cases[i]);
    const std::string from_file = outcome(ZipArchive::open(path));
    // The bytes are copied into a shared string, apart from the file and from `cases`.
    EXPECT_EQ(outcome(ZipArchive::from_bytes(std::make_shared<const std::string>(cases[i]))), from_file);
    if (i == 0) {
      // Two readings that fail alike would also be equal, so the sound archive has to show its
      // real content.
      EXPECT_NE(from_file.find("deflated whole: " + big), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kestro::zip::zip_test
