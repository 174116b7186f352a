/*
 * Runs archive downloads against a loopback HTTP server and checks the result, the error text and
 * what is left in the temporary directory. Replies are queued with push before the call that
 * consumes them, and the recorded requests then show how often the network was used. Most tests go
 * through a project object, which fetches on first use and keeps a successful download; the bound
 * and directory-reuse tests call download_kpar directly. The fixture's scoped temporary directory
 * is the shared evidence: an entry count of zero means that neither an archive nor an extraction
 * directory survived.
 */
#include "kestro/remote/kpar_download.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestro/utils/fs.hpp"
#include "kestro/utils/sha256.hpp"
#include "support/loopback_server.hpp"
#include "test_support.hpp"
#include "zip_fixture.hpp"

namespace kestro::remote::remote_kpar_download_test {

using project::ExpectedArchive;
using project::IndexKparSource;
using project::LocalKparProject;
using project::RemoteKparSource;
using project::Source;

namespace {

using testing::LoopbackServer;
using testing::Reply;

constexpr std::string_view kKparAccept = "application/zip, application/octet-stream, application/vnd.github.raw";
const std::string kInfo = R"({"name":"widgets","version":"1.0.0","usage":[]})";
const std::string kMeta = R"({"index":{},"created":"2024-01-01T00:00:00Z"})";

// The archive is built on disk and read back before `dir` goes out of scope, so callers hold plain
// bytes and no file of the fixture remains to disturb the entry counts.
std::string zip_bytes(const std::vector<ZipFixtureEntry>& entries) {
  TempDir dir;
  auto path = dir.path() / "a.kpar";
  make_zip(path, entries);
  return read_bytes(path);
}

// An archive with the project in `p/`, and one with no `.project.json`.
const std::string& project_zip() {
  // Built once and shared by the tests. The root-level `src/a.sysml` is a decoy: a reader that
  // ignores the project's `p/` prefix would return "not this one" instead of "package A;".
  static const std::string bytes = zip_bytes({{"p/.project.json", kInfo},
                                              {"p/.meta.json", kMeta},
                                              {"p/src/a.sysml", "package A;"},
                                              {"src/a.sysml", "not this one"}});
  return bytes;
}
const std::string& no_info_zip() {
  static const std::string bytes = zip_bytes({{"src/a.sysml", "package A;"}});
  return bytes;
}

std::string upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Members are destroyed in reverse order, so `tmp` outlives the server, the client and the policy.
// A project or download made inside a test body is gone before any of them.
class KparDownloadTest : public ::testing::Test {
 protected:
  ScopedTmpdir tmp;
  LoopbackServer server;
  http::Client client;
  auth::AuthPolicy policy;

  // Dereferences the creation result without a check, so it is only for URLs that parse; the test
  // of a bad URL calls create itself. Creation sends nothing, so a reply may be queued before or
  // after this call.
  RemoteKparProject remote(std::optional<ExpectedArchive> expected = {}) {
    return *RemoteKparProject::create(server.url("/p.kpar"), client, policy, std::move(expected));
  }
};

// Each case must fail twice in the same way: a failure is not remembered by the project, and the
// second call starts again with a new request.
TEST_F(KparDownloadTest, FailedDownloadsLeaveNothingAndRetry) {
  const std::string& good = project_zip();
  const std::string digest = sha256_hex(good);
  const auto size = static_cast<std::uint64_t>(good.size());
  // Without a declared length the client learns the size only by counting the bytes it receives,
  // which exercises a different check from the one on the Content-Length header.
  auto no_length = [](std::string body) {
    Reply r = Reply::ok(std::move(body));
    r.content_length = false;
    return r;
  };
  struct Case {
    const char* name;
    Reply reply;
    std::optional<ExpectedArchive> expected;
    std::string message;  // {U} is the archive URL
  };
  // The order of checks shows in the messages. An empty body with a declared length of zero is a
  // size mismatch when a non-zero size is expected, but an empty file when zero or nothing is
  // expected. Without the header, an empty body is reported as an empty file even when a size was
  // expected. The upper-case digest case has the right bytes and still fails, so the comparison is
  // case-sensitive.
  std::vector<Case> cases = {
      {"404", Reply::with_status(404), {}, "HTTP request to `{U}` returned status 404 Not Found"},
      {"500", Reply::with_status(500, "x"), ExpectedArchive{digest, size},
       "HTTP request to `{U}` returned status 500 Internal Server Error"},
      {"empty, nothing expected", Reply::ok(""), {}, "kpar at `{U}` is an empty file"},
      {"empty, zero expected", Reply::ok(""), ExpectedArchive{digest, 0}, "kpar at `{U}` is an empty file"},
      {"empty without length", no_length(""), ExpectedArchive{digest, size}, "kpar at `{U}` is an empty file"},
      {"declared zero, size expected", Reply::ok(""), ExpectedArchive{digest, size},
       "kpar at `{U}` has size 0 bytes but the expected size was " + std::to_string(size) + " bytes"},
      {"declared length differs", Reply::ok(good + "x"), ExpectedArchive{digest, size},
       "kpar at `{U}` has size " + std::to_string(size + 1) + " bytes but the expected size was " +
           std::to_string(size) + " bytes"},
      {"one byte too long without length", no_length(good + "x"), ExpectedArchive{digest, size},
       "kpar at `{U}` has size " + std::to_string(size + 1) + " bytes but the expected size was " +
           std::to_string(size) + " bytes"},
      {"one byte short without length", no_length(good.substr(1)), ExpectedArchive{digest, size},
       "kpar at `{U}` has size " + std::to_string(size - 1) + " bytes but the expected size was " +
           std::to_string(size) + " bytes"},
      {"upper-case expected digest", Reply::ok(good), ExpectedArchive{upper(digest), size},
       "kpar at `{U}` has sha256 `" + digest + "` but the expected digest was `" + upper(digest) + "`"},
      {"no .project.json", Reply::ok(no_info_zip()), {}, "path `.project.json` not found"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server of its own for each case starts the request count at zero, so the count can be
    // compared with the attempt number. The reply is queued twice, once per attempt.
    LoopbackServer local;
    local.push(c.reply);
    local.push(c.reply);
    auto project = *RemoteKparProject::create(local.url("/p.kpar"), client, policy, c.expected);
    std::string message = c.message;
    // The port is known only once the server runs, so the URL is filled in here. The message about
    // the missing `.project.json` has no placeholder and stays as it is.
    if (auto at = message.find("{U}"); at != std::string::npos) message.replace(at, 3, local.url("/p.kpar"));
    for (int attempt = 1; attempt <= 2; ++attempt) {
      auto result = project.get_project();
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), message);
      EXPECT_EQ(tmp.entries(), 0u);  // no archive, no extraction directory
      EXPECT_EQ(local.requests().size(), static_cast<std::size_t>(attempt));  // each call downloads again
    }
  }
}

TEST_F(KparDownloadTest, BrokenConnectionIsBodyError) {
  // The header promises 1000 bytes and the connection ends after 12. The status is a good 200, so
  // the failure can only show while the body is read, hence Body and not a status error.
  server.push(Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nPK only part"));
  auto result = remote().get_project();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().holds<RemoteKparError::Body>());
  EXPECT_TRUE(result.error().message().starts_with("error making an HTTP request:\n")) << result.error().message();
  EXPECT_EQ(tmp.entries(), 0u);
}

// A small archive is read from the bytes received and never written: no
// file limit stops it, and its directory holds nothing of it. (A large
// archive's failed write is in LargeArchiveLandsWholeOrNotAtAll.)
TEST_F(KparDownloadTest, SmallArchiveIsReadFromMemoryAndNeverWritten) {
  server.push(Reply::ok(project_zip()));
  auto project = remote();
  // The limit of 100 bytes is below the size of any archive with four entries, so writing this one
  // to disk would make get_project fail.
  auto result = with_file_size_limit(100, [&] { return project.get_project(); });
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->first->name, "widgets");
  // Only one reply was queued, so this has to hand back the download that get_project already
  // made.
  auto downloaded = project.ensure_downloaded();
  ASSERT_TRUE(downloaded);
  // A non-null `bytes` marks an archive held in memory. `archive_path` is set all the same, but no
  // file exists there, so code must look at `bytes` before opening the path.
  ASSERT_NE((*downloaded)->archive.bytes, nullptr);
  EXPECT_EQ(*(*downloaded)->archive.bytes, project_zip());
  EXPECT_FALSE(fs::exists((*downloaded)->archive.archive_path));
  EXPECT_TRUE(fs::is_empty((*downloaded)->temp_dir.path()));
  // Its entries read from memory all the same.
  auto entries = project.entry_source();
  ASSERT_TRUE(entries) << entries.error().message();
  auto source = entries->read_source("src/a.sysml");
  ASSERT_TRUE(source) << source.error().message();
}

TEST_F(KparDownloadTest, UnknownSizeStopsAtTheBound) {
  const std::string& good = project_zip();
  // The bound lies 100 bytes above the real archive, so padding of 100 bytes just fits and padding
  // of 101 is one too many.
  const std::uint64_t bound = good.size() + 100;
  // Far more than the bound: a server that would fill the disk.
  const std::string flood = good + std::string(8 << 20, 'x');
  auto no_length = [](const std::string& body) {
    Reply r = Reply::ok(body);
    r.content_length = false;
    return r;
  };
  struct Case {
    const char* name;
    Reply reply;
    bool fits;
  } cases[] = {
      {"declared past the bound", Reply::ok(flood), false},
      {"streamed past the bound", no_length(flood), false},
      {"one byte past the bound", no_length(good + std::string(101, 'x')), false},
      {"at the bound", no_length(good + std::string(100, '\0')), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer local;
    local.push(c.reply);
    auto url = *url::Url::parse(local.url("/p.kpar"));
    // No expected archive is given, so the last argument alone decides how much may be received.
    auto result = download_kpar(client, policy, url, std::nullopt, bound);
    if (c.fits) {
      ASSERT_TRUE(result) << result.error().message();
      // The padding counts: the recorded size is that of the received body, here the archive plus
      // 100 zero bytes, and not where the zip data ends.
      EXPECT_EQ((*result)->archive.size, bound);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().holds<RemoteKparError::TooLarge>());
    EXPECT_EQ(result.error().message(), "kpar at `" + local.url("/p.kpar") + "` is larger than the limit of " +
                                            std::to_string(bound) + " bytes for an archive of unknown size");
    EXPECT_EQ(tmp.entries(), 0u);
  }
  // With an expected size the bound is that size, whatever the fixed one.
  server.push(Reply::ok(good));
  // The bound of 10 is far below the archive's size, so success shows that the expected size took
  // its place.
  EXPECT_TRUE(download_kpar(client, policy, *url::Url::parse(server.url("/p.kpar")),
                            ExpectedArchive{sha256_hex(good), good.size()}, 10));
}

// A download's directory handed back is reused only when its holder was the
// last and it holds nothing (its archive was kept in memory), whether it is
// looked into or its holder vouches that nothing it made is left (an entry
// extracted from the archive still keeps it from reuse); a download into it
// reads as a fresh one does; a failed download into it removes it.
TEST_F(KparDownloadTest, AHandedBackDirectoryIsReusedOnlyWhenItHoldsNothing) {
  const std::string& good = project_zip();
  // This archive has its records at the root while `good` has them below `p/`. A root prefix of
  // `p` after the second download therefore comes from the new bytes and not from what the
  // directory held before.
  const std::string other = zip_bytes({{".project.json", kInfo}, {".meta.json", kMeta}});
  const auto url = *url::Url::parse(server.url("/p.kpar"));
  const ExpectedArchive expected{sha256_hex(good), good.size()};
  // Expected size and digest are taken from the very bytes being served, so a download through
  // this helper cannot fail on a mismatch. The damaged download further down calls download_kpar
  // itself for that reason.
  auto download = [&](const std::string& bytes, std::optional<OwnedTempDir> dir) {
    server.push(Reply::ok(bytes));
    return download_kpar(client, policy, url, ExpectedArchive{sha256_hex(bytes), bytes.size()},
                         http::kKparDownloadLimit, std::move(dir));
  };
  constexpr auto kListed = HandedBackDir::Unknown;
  constexpr auto kVouched = HandedBackDir::NothingMadeLeft;
  // The last two fields have defaults, so the shorter rows mean that the directory is looked into
  // and no entry was extracted. No row puts an extra directory beside a vouching holder, since the
  // vouching would then be untrue.
  struct Case {
    const char* name;
    bool held_elsewhere;
    bool extra_entry;
    bool reusable;
    HandedBackDir known = kListed;
    bool entry_extracted = false;
  } cases[] = {
      {"only the archive, last holder", false, false, true},
      {"still held elsewhere", true, false, false},
      {"something beside the archive", false, true, false},
      {"an entry extracted beside the archive", false, false, false, kListed, true},
      {"vouched for, only the archive", false, false, true, kVouched},
      {"vouched for, still held elsewhere", true, false, false, kVouched},
      {"vouched for, an entry extracted", false, false, false, kVouched, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = download(other, std::nullopt);
    ASSERT_TRUE(first) << first.error().message();
    const fs::path dir = (*first)->temp_dir.path();
    const fs::path archive = (*first)->archive.archive_path;
    if (c.extra_entry) {
      ASSERT_TRUE(fs::create_directory(dir / "tree"));
    }
    if (c.entry_extracted) {
      ASSERT_TRUE(LocalKparProject::read_extracted(**first, ".project.json"));
    }
    // A second holder of the same download, taken before `first` is moved away. It has to live to
    // the end of the iteration, or the directory would lose its last holder before the check
    // below.
    const DownloadedKpar other_holder = c.held_elsewhere ? *first : nullptr;
    auto reusable = reusable_download_dir(std::move(*first), c.known);
    ASSERT_EQ(reusable.has_value(), c.reusable);
    if (!reusable) {
      // A refused directory is removed with its last holder, so it still exists only where
      // `other_holder` keeps it.
      EXPECT_EQ(fs::exists(dir), c.held_elsewhere);
      continue;
    }
    EXPECT_EQ(reusable->path(), dir);
    auto second = download(good, std::move(reusable));
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ((*second)->temp_dir.path(), dir);
    EXPECT_EQ((*second)->archive.archive_path, archive);
    // The path is the same as before, but this archive too stays in memory, so nothing is written
    // there.
    EXPECT_FALSE(fs::exists(archive));
    ASSERT_NE((*second)->archive.bytes, nullptr);
    EXPECT_EQ(*(*second)->archive.bytes, good);
    EXPECT_EQ((*second)->archive.root_prefix, "p");
    // A failed download into a reused directory (the bytes are not the
    // expected ones) takes it away.
    std::string damaged = good;
    // Flipping one bit keeps the length, so the size check passes and the digest comparison is
    // what refuses the bytes.
    damaged.back() ^= 1;
    server.push(Reply::ok(damaged));
    auto failed = download_kpar(client, policy, url, expected, http::kKparDownloadLimit,
                                reusable_download_dir(std::move(*second)));
    ASSERT_FALSE(failed);
    EXPECT_FALSE(fs::exists(dir));
  }
  EXPECT_EQ(tmp.entries(), 0u);
}

TEST_F(KparDownloadTest, LargeArchiveLandsWholeOrNotAtAll) {
  // Many blocks of the writer's thread, the last one partial.
  std::string noise(21 << 20, '\0');
  // A fixed seed gives the same noise on each run. The top byte of the state is used because the
  // low bits of such a generator repeat quickly; data without patterns does not compress, so the
  // archive stays near 21 MiB.
  std::uint64_t state = 7;
  for (char& c : noise) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    c = static_cast<char>(state >> 56);
  }
  const std::string big = zip_bytes({{"p/.project.json", kInfo}, {"p/big.bin", noise}});
  const ExpectedArchive expected{sha256_hex(big), big.size()};
  server.push(Reply::ok(big));
  {
    // The project is a temporary and is gone after this statement, so the returned download must
    // keep its directory alive by itself.
    auto downloaded = remote(expected).ensure_downloaded();
    ASSERT_TRUE(downloaded) << downloaded.error().message();
    EXPECT_EQ(read_bytes((*downloaded)->archive.archive_path), big);
    // Null here means the archive lives in the file at `archive_path`, the opposite of the
    // small-archive case.
    EXPECT_EQ((*downloaded)->archive.bytes, nullptr);
    EXPECT_EQ((*downloaded)->archive.sha256, expected.digest);
    // Its directory is not reused: the archive would be written over.
    EXPECT_FALSE(reusable_download_dir(std::move(*downloaded), HandedBackDir::NothingMadeLeft));
  }
  // A write that fails part-way, with blocks still waiting: an I/O error,
  // and nothing left behind.
  server.push(Reply::ok(big));
  auto project = remote(expected);
  // The limit of 6 MiB is reached well inside the 21 MiB archive, so some blocks are written
  // before one fails.
  auto cut = with_file_size_limit(6 << 20, [&] { return project.ensure_downloaded(); });
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().holds<RemoteKparError::Io>());
  EXPECT_TRUE(cut.error().message().starts_with("failed to write file\n  `")) << cut.error().message();
  // The project is still alive at this point, so the clean-up belongs to the failed download and
  // does not wait for the project to be dropped.
  EXPECT_EQ(tmp.entries(), 0u);
}

TEST_F(KparDownloadTest, UnparsableUrlFailsAtCreation) {
  auto project = RemoteKparProject::create("http://exa mple.org/p.kpar", client, policy);
  ASSERT_FALSE(project);
  EXPECT_TRUE(project.error().message().starts_with("failed to parse URL `http://exa mple.org/p.kpar`: "));
  // The index form parses its URL at creation too, so a bad one fails before any request.
  EXPECT_FALSE(IndexKparProject::create("not a url", client, policy, 1, std::string(64, 'a')));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(KparDownloadTest, DownloadsOnceAndReadsFromTheProjectDirectory) {
  // A single reply serves the whole test; the later reads, sources and checksum have to use the
  // kept download.
  server.push(Reply::ok(project_zip()));
  {
    auto project = remote();
    EXPECT_EQ(tmp.entries(), 0u);  // nothing fetched on creation
    auto records = project.get_project();
    ASSERT_TRUE(records) << records.error().message();
    EXPECT_EQ(records->first->name, "widgets");
    EXPECT_TRUE(records->second);
    for (int i = 0; i < 2; ++i) {
      auto reader = project.read_source("src/a.sysml");
      ASSERT_TRUE(reader) << reader.error().message();
      EXPECT_EQ(read_to_end(**reader), "package A;");
    }
    // Measured size and lower-case digest, no further request.
    auto sources = project.sources({});
    ASSERT_TRUE(sources);
    EXPECT_EQ(sources->at(0), Source(RemoteKparSource{server.url("/p.kpar"), project_zip().size(),
                                                      sha256_hex(project_zip())}));
    EXPECT_EQ(project.checksum_hex()->hex, sha256_hex(project_zip()));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/p.kpar");
    EXPECT_EQ(requests[0].header("Accept"), std::string(kKparAccept));
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_EQ(tmp.directories(), 1u);
  }
  EXPECT_EQ(tmp.entries(), 0u);  // dropped with the project
}

TEST_F(KparDownloadTest, KnownArchivesAnswerSourcesWithoutRequest) {
  const std::string digest = sha256_hex(project_zip());
  // The size 7 is not the archive's real size. It comes back unchanged from sources, which shows
  // that known values are reported as given and not checked until a download happens.
  auto remote_known = remote(ExpectedArchive{digest, 7});
  EXPECT_EQ(remote_known.sources({})->at(0), Source(RemoteKparSource{server.url("/p.kpar"), 7, digest}));
  // Here size and digest are the true ones, because checksum_hex below compares the download with
  // them.
  auto index = *IndexKparProject::create(server.url("/i.kpar"), client, policy, project_zip().size(), digest);
  EXPECT_EQ(index.sources({})->at(0), Source(IndexKparSource{server.url("/i.kpar"), project_zip().size(), digest}));
  EXPECT_TRUE(server.requests().empty());
  server.push(Reply::ok(project_zip()));
  auto checksum = index.checksum_hex();  // downloads and verifies first
  ASSERT_TRUE(checksum) << checksum.error().message();
  EXPECT_EQ(checksum->hex, digest);
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace kestro::remote::remote_kpar_download_test
