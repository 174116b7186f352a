/*
 * Tests the zip writer by building archives in a string, saving them and reading them back with
 * the project's reader and in most cases also with Python's zipfile, so that a mistake shared by
 * writer and reader still shows. Entries are added one after the other, each appending to the
 * string, and `finish` must follow the last of them before the bytes are saved. Other tests cover
 * the conversion of dates to DOS form and the entries that are refused.
 */
#include "kestro/utils/zip_writer.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kestro/utils/fs.hpp"
#include "zip_fixture.hpp"

namespace kestro::zip::zip_writer_test {
namespace {

// The lines repeat after 113 numbers, which deflate shrinks well. The last line is cut to reach
// exactly `n` bytes.
std::string text_of_size(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; out.size() < n; ++i) out += "part def P" + std::to_string(i % 113) + ";\n";
  out.resize(n);
  return out;
}

// Python's zipfile as an independent reader: checks every CRC with
// testzip() and prints name, method, sizes, external attributes, the Unix
// host and the date_time of each entry.
std::string python_listing(const std::filesystem::path& archive) {
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print('testzip', z.testzip())\n"
      "for i in z.infolist():\n"
      "    data = z.read(i)\n"
      "    print(i.filename, i.compress_type, i.file_size, i.compress_size, oct(i.external_attr >> 16),\n"
      "          i.create_system, i.date_time, len(data))\n";
  // After `-c` and the script, the next argument becomes `sys.argv[1]`, the archive.
  const std::vector<std::string> argv{kFixturePython, "-c", script, archive.string()};
  const auto result = testing::run_command(argv);
  // A failed expectation does not stop the test, so the output is still returned and the caller's
  // searches run on it.
  EXPECT_EQ(result.status, 0) << result.out;
  return result.out;
}

class ZipWriterTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path path = dir.path() / "a.kpar";
};

TEST_F(ZipWriterTest, ArchiveReadsBackInBothReaders) {
  const std::string big = text_of_size(300000);
  const std::vector<std::tuple<std::string, std::string, std::uint16_t>> entries = {
      {"src/a.sysml", big, kMethodDeflated},
      {"b.kerml", "package B;\n", kMethodStored},
      {"empty.sysml", "", kMethodDeflated},
      {"pakkaus/ä.sysml", "package Ä;\n", kMethodStored},
      {".meta.json", "{}\n", kMethodDeflated},
  };
  ZipWriter writer({.modified = dos_date_time({2024, 5, 6, 10, 0, 59, 0})});
  std::string bytes;
  // Each `add` appends to `bytes`, so the order of this list is the order of the directory that is
  // checked below.
  for (const auto& [name, data, method] : entries) ASSERT_TRUE(writer.add(name, data, method, bytes));
  writer.finish(bytes);
  write_text(path, bytes);

  auto archive = ZipArchive::open(path);
  ASSERT_TRUE(archive) << archive.error().message();
  ASSERT_EQ(archive->entries().size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, data, method] = entries[i];
    const ZipEntry& e = archive->entries()[i];
    SCOPED_TRACE(name);
    EXPECT_EQ(e.name, name);
    EXPECT_EQ(e.method, method);
    EXPECT_EQ(e.version_made_by >> 8, 3);
    EXPECT_EQ(e.unix_mode(), 0100644u);
    // DOS time counts in steps of two seconds, so the 59 given above becomes 29, and the field is
    // 10 * 2048 + 29 = 20509.
    EXPECT_EQ(e.dos_time, (10u << 11) | (0u << 5) | 29u);  // 10:00:58
    if (method == kMethodStored) {
      EXPECT_EQ(e.compressed_size, e.size);
    }
    auto read = archive->read_entry(name);  // checks size and CRC-32
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, data);
  }
  EXPECT_LT(archive->entries()[0].compressed_size, big.size() / 4);

  const std::string listing = python_listing(path);
  EXPECT_NE(listing.find("testzip None\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("src/a.sysml 8 300000"), std::string::npos) << listing;
  // The content has 12 bytes, not 11, because `Ä` takes two in UTF-8. The name must come back from
  // Python with its accent as well.
  EXPECT_NE(listing.find("pakkaus/ä.sysml 0 12 12 0o100644 3 (2024, 5, 6, 10, 0, 58) 12"), std::string::npos)
      << listing;
  EXPECT_EQ(listing.find("src/ "), std::string::npos) << "no directory entry expected:\n" << listing;
}

// Deflated entries prepared on two threads share blocks of memory with
// their neighbours, one larger than a block among them: each keeps its
// stream whatever becomes of the others (placed, dropped unplaced) and of
// the threads, and the archive of the kept ones reads back.
TEST_F(ZipWriterTest, PreparedEntriesKeepTheirStreamsApartFromTheirNeighbours) {
  constexpr std::size_t kPerThread = 160;
  auto data_of = [](std::size_t i) {
    // Entry 77 is the one larger than a block. The others grow by 37 bytes each, so their streams
    // differ in length.
    return i == 77 ? text_of_size(700000) : "package Q" + std::to_string(i) + ";\n" + text_of_size(3000 + 37 * i);
  };
  std::vector<std::expected<PreparedEntry, ZipError>> prepared;
  // All slots exist before the threads start. Each thread then assigns only its own elements, and
  // the vector never moves them.
  for (std::size_t i = 0; i < 2 * kPerThread; ++i) prepared.emplace_back(std::unexpect, ZipError::unsupported(""));
  {
    // Leaving this block joins both threads, so every entry is finished, and the threads are gone,
    // before the first one is placed.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 2; ++t)
      threads.emplace_back([&, t] {
        // One thread takes the even indices and the other the odd ones, so no slot is written
        // twice.
        for (std::size_t i = t; i < 2 * kPerThread; i += 2)
          prepared[i] = prepare_entry("e" + std::to_string(i) + ".sysml", data_of(i), kMethodDeflated);
      });
  }
  ZipWriter writer({});
  std::string bytes;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    ASSERT_TRUE(prepared[i]) << prepared[i].error().message();
    // Drops 1, 4, 7 and so on, indices from both threads, while later entries still wait to be
    // placed. The large entry stays, as 77 % 3 is 2.
    if (i % 3 == 1) {
      prepared[i] = std::unexpected(ZipError::unsupported("dropped"));
      continue;
    }
    ASSERT_TRUE(writer.add(std::move(*prepared[i]), bytes));
    // Overwriting the slot destroys what the move left behind, well before `finish` runs.
    prepared[i] = std::unexpected(ZipError::unsupported("placed"));
    kept.push_back(i);
  }
  writer.finish(bytes);
  write_text(path, bytes);

  auto archive = ZipArchive::open(path);
  ASSERT_TRUE(archive) << archive.error().message();
  ASSERT_EQ(archive->entries().size(), kept.size());
  for (std::size_t i : kept) {
    SCOPED_TRACE(i);
    auto read = archive->read_entry("e" + std::to_string(i) + ".sysml");  // checks size and CRC-32
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, data_of(i));
  }
  EXPECT_NE(python_listing(path).find("testzip None\n"), std::string::npos);
}

TEST(ZipDosTime, RoundsDownAndClamps) {
  struct Case {
    time::CivilTime utc;
    DosDateTime expected;
  };
  // Packs the fields as DOS does: 2026-12-11 10:00:58 gives the time 10 * 2048 + 29 = 20509 and
  // the date 46 * 512 + 12 * 32 + 11 = 23947.
  auto dos = [](unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
    return DosDateTime{static_cast<std::uint16_t>((h << 11) | (mi << 5) | (s / 2)),
                       static_cast<std::uint16_t>(((y - 1980) << 9) | (mo << 5) | d)};
  };
  // Odd seconds, a leap second and fractions round down. The year has seven bits counted from
  // 1980, so earlier dates become the first moment of 1980 and later ones the last of 2107.
  const Case cases[] = {
      {{2026, 12, 11, 10, 0, 59, 0}, dos(2026, 12, 11, 10, 0, 58)},
      {{2026, 12, 31, 23, 59, 60, 0}, dos(2026, 12, 31, 23, 59, 58)},
      {{2026, 1, 1, 0, 0, 2, 999'999'999}, dos(2026, 1, 1, 0, 0, 2)},
      {{1980, 1, 1, 0, 0, 0, 0}, dos(1980, 1, 1, 0, 0, 0)},
      {{1979, 12, 31, 23, 59, 59, 0}, dos(1980, 1, 1, 0, 0, 0)},
      {{1970, 1, 1, 0, 0, 0, 0}, dos(1980, 1, 1, 0, 0, 0)},
      {{2107, 12, 31, 23, 59, 59, 0}, dos(2107, 12, 31, 23, 59, 58)},
      {{2108, 1, 1, 0, 0, 0, 0}, dos(2107, 12, 31, 23, 59, 58)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.utc.year << "-" << c.utc.month << "-" << c.utc.day << " " << c.utc.hour
                                      << ":" << c.utc.minute << ":" << c.utc.second);
    EXPECT_EQ(dos_date_time(c.utc), c.expected);
  }
}

TEST(ZipWriterRefuses, BadNamesAndRepeats) {
  for (const char* name : {"", "src/"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(prepare_entry(name, "x", kMethodStored));
  }
  // A zip header holds the name's length in 16 bits, at most 65535.
  EXPECT_FALSE(prepare_entry(std::string(70000, 'a'), "x", kMethodStored));
  EXPECT_FALSE(prepare_entry("a.sysml", "x", 12));

  ZipWriter writer({});
  std::string bytes;
  ASSERT_TRUE(writer.add("a.sysml", "x", kMethodStored, bytes));
  const auto size = bytes.size();
  // The name alone decides: other content and another method do not make it a new entry.
  auto again = writer.add("a.sysml", "y", kMethodDeflated, bytes);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "invalid zip archive: duplicate entry name `a.sysml`");
  // A refused entry leaves both the output and the writer's offset as they were, so no
  // half-written entry stays in the archive.
  EXPECT_EQ(bytes.size(), size);
  EXPECT_EQ(writer.offset(), size);
}

// More entries than the classic end record can count: the zip64 end records
// carry the count, and both readers see every entry.
TEST_F(ZipWriterTest, EntryCountBeyondClassicLimitUsesZip64End) {
  // The classic end record counts entries in 16 bits, up to 65535. The entries are empty to keep
  // the archive small.
  constexpr std::size_t kCount = 70000;
  ZipWriter writer({});
  std::string bytes;
  for (std::size_t i = 0; i < kCount; ++i)
    ASSERT_TRUE(writer.add("f" + std::to_string(i) + ".sysml", "", kMethodStored, bytes));
  writer.finish(bytes);
  write_text(path, bytes);

  auto archive = ZipArchive::open(path);
  ASSERT_TRUE(archive) << archive.error().message();
  ASSERT_EQ(archive->entries().size(), kCount);
  EXPECT_EQ(archive->entries().back().name, "f69999.sysml");
  const std::string listing = python_listing(path);
  EXPECT_NE(listing.find("testzip None\n"), std::string::npos);
  EXPECT_NE(listing.find("f69999.sysml 0 0 0"), std::string::npos);
}

}  // namespace
}  // namespace kestro::zip::zip_writer_test
