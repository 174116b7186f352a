/*
 * Checks how an environment directory's metadata is read, looked up, opened and written back. The
 * lookup tests build entries in memory and use plain walks over the entry list as the reference
 * for the index, which must stay in step as entries are appended, changed and removed. The opening
 * and writing tests work on real files in temporary directories and compare error texts exactly or
 * by a telling phrase. Cases that depend on file permissions run as a second, unprivileged user
 * and are skipped when that user cannot reach the files.
 */
#include "kestro/env/local_directory.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "kestro/env/env_batch.hpp"
#include "kestro/env/install_location.hpp"
#include "kestro/utils/log.hpp"
#include "test_support.hpp"

namespace kestro::env::env_local_directory_test {

using project::EnvProjectChecksum;
using project::LocalSrcProject;

namespace {

namespace fs = std::filesystem;

// The reads by walking every entry, which the index must agree with: the
// version of each entry whose identifiers hold `iri`, in entry order, and
// the first entry of exactly `version` among them.
std::vector<std::string> versions_by_walk(std::span<const EnvProject> entries, std::string_view iri) {
  std::vector<std::string> out;
  for (const EnvProject& e : entries)
    if (std::ranges::find(e.identifiers, iri) != e.identifiers.end()) out.push_back(e.version);
  return out;
}
// Returns a pointer into the caller's span, or null when nothing matches, so a caller can tell two
// entries of the same version apart by address. The pointer goes stale once the underlying vector
// grows or shrinks.
const EnvProject* entry_by_walk(std::span<const EnvProject> entries, std::string_view iri, std::string_view version) {
  for (const EnvProject& e : entries)
    if (e.version == version && std::ranges::find(e.identifiers, iri) != e.identifiers.end()) return &e;
  return nullptr;
}

// The entry has no identifiers, so lookups by identifier do not find it until a caller fills them
// in. Name and version are fixed, which leaves path, editability and checksum as what the callers
// vary.
EnvProject entry_at(std::string path, bool editable = false, std::optional<EnvProjectChecksum> checksum = {}) {
  EnvProject e;
  e.name = "p";
  e.version = "1";
  e.path = std::move(path);
  e.editable = editable;
  e.checksum = std::move(checksum);
  return e;
}

// Editable paths resolve against the directory that holds the environment, installed ones against
// the environment itself. With `/w/app/.kestro`, editable `../shared/lib` starts from `/w/app` and
// gives `/w/shared/lib`, while installed `lib/acme-widgets` lands below `.kestro`. The nominal
// path keeps an editable entry's text unchanged and puts `.kestro/` before an installed one.
TEST(EnvEntryProject, RootsAndNominalPaths) {
  struct Case {
    std::string path;
    bool editable;
    std::string root;
    std::string nominal;
  };
  // Editable roots are normalized by text, as none of these directories are created here. Climbing
  // stops at the root: from `/w/app` two `..` reach `/`, and the other three in `../../../../../x`
  // change nothing, giving `/x`. Installed paths are joined without that normalization.
  const Case cases[] = {
      {"../shared/lib", true, "/w/shared/lib", "../shared/lib"},
      {"a/../b", true, "/w/app/b", "a/../b"},
      {"a/./b", true, "/w/app/a/b", "a/./b"},
      {"a//b/", true, "/w/app/a/b", "a//b/"},
      {"../../../../../x", true, "/x", "../../../../../x"},
      {"../../../..", true, "/", "../../../.."},
      // Outside the rules: read, never refused.
      {"./lib", true, "/w/app/lib", "./lib"},
      {".", true, "/w/app", "."},
      {"/abs/p", true, "/abs/p", "/abs/p"},
      {"lib/acme-widgets", false, "/w/app/.kestro/lib/acme-widgets", ".kestro/lib/acme-widgets"},
      {"lib//x/", false, "/w/app/.kestro/lib//x/", ".kestro/lib//x/"},
  };
  for (const Case& c : cases) {
    const LocalSrcProject p = env_entry_project("/w/app/.kestro", entry_at(c.path, c.editable));
    // Path equality goes element by element: a doubled separator makes no difference, but a
    // trailing one adds an empty last element. So `a//b/` must really lose its final slash to
    // equal `/w/app/a/b`.
    EXPECT_EQ(p.project_path, fs::path(c.root)) << c.path;
    EXPECT_EQ(p.nominal_path, c.nominal) << c.path;
    EXPECT_EQ(p.known_checksum, std::nullopt) << c.path;
  }
}

// The checksum is passed on when the entry is both installed and of the `src` kind. A `kpar`
// checksum, or a `src` one on an editable entry, comes back as nullopt.
TEST(EnvEntryProject, OnlyInstalledSourceChecksumIsKnown) {
  const fs::path env = "/w/app/.kestro";
  EXPECT_EQ(env_entry_project(env, entry_at("lib/a", false, EnvProjectChecksum::src("abc"))).known_checksum, "abc");
  EXPECT_EQ(env_entry_project(env, entry_at("lib/a", false, EnvProjectChecksum::kpar("abc"))).known_checksum,
            std::nullopt);
  EXPECT_EQ(env_entry_project(env, entry_at("../a", true, EnvProjectChecksum::src("abc"))).known_checksum,
            std::nullopt);
}

LocalDirectoryEnv listing_env() {
  LocalDirectoryEnv env{"/w/app/.kestro", {}, {}, {}, {}};
  const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
      {{"A"}, "1.0"}, {{"B", "A"}, "2.0"}, {{"A"}, "0.5"}, {{}, "9"}, {{"A"}, "1.0"}};
  int n = 0;
  for (const auto& [ids, version] : rows) {
    EnvProject e = entry_at("lib/e" + std::to_string(n++));
    e.identifiers = ids;
    e.version = version;
    env.metadata.projects.push_back(e);
  }
  return env;
}

TEST(LocalDirectoryEnvRead, IrisVersionsAndProjects) {
  const LocalDirectoryEnv env = listing_env();
  // A is carried by four entries yet appears once here, whereas `versions` keeps repeats: 1.0
  // shows up twice for A, from entries 0 and 4.
  EXPECT_EQ(env.uris(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(env.versions("A"), (std::vector<std::string>{"1.0", "2.0", "0.5", "1.0"}));
  EXPECT_EQ(env.versions("B"), (std::vector<std::string>{"2.0"}));
  // Identifiers match by exact case, and the empty identifier does not pick up the entry that has
  // none.
  EXPECT_TRUE(env.versions("a").empty());
  EXPECT_TRUE(env.versions("").empty());

  // A repeated version opens the first entry of it both times.
  const std::vector<std::string> versions = env.versions("A");
  auto projects = env.projects("A", versions);
  ASSERT_TRUE(projects.has_value());
  std::vector<std::string> nominal;
  for (const LocalSrcProject& p : *projects) nominal.push_back(*p.nominal_path);
  EXPECT_EQ(nominal, (std::vector<std::string>{".kestro/lib/e0", ".kestro/lib/e1", ".kestro/lib/e2",
                                               ".kestro/lib/e0"}));

  // A version listed under another identifier only is not found, and the
  // error names the identifier.
  const std::vector<std::string> missing = {"2.0", "0.5"};
  auto none = env.projects("B", missing);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "prioject B is not present in environment");
  EXPECT_TRUE(env.projects("B", {}).value().empty());
}

// The index a batch reads entries through answers as the reads over every
// entry do: from the start, after an entry is appended, after an entry
// gains an identifier, and after entries go with the last entry taking
// their place (its positions then change order).
TEST(EnvIndex, AgreesWithTheReadsOverEveryEntryThroughChanges) {
  LocalDirectoryEnv env = listing_env();
  // A reference to the live vector, so the lambdas below see each change. The index calls take the
  // entries or a position as arguments, and appending may move the vector's storage.
  std::vector<EnvProject>& entries = env.metadata.projects;
  entries[2].path = "lib/sub/e0";  // a second entry ending in `e0`
  entries[3].path = "lib/..";      // ends in no name
  const std::vector<std::string> iris = {"A", "B", "C", ""};
  const std::vector<std::string> versions = {"1.0", "2.0", "0.5", "9", "3"};
  const std::vector<std::string> names = {"e0", "e1", "e2", "e3", "e4", "e5", "..", "sub", "lib"};
  // Compares the index with the walks for present and absent identifiers, versions and names.
  // `step` labels any failure with the change that came before it.
  const auto agrees = [&](const EnvIndex& index, std::string_view step) {
    SCOPED_TRACE(step);
    for (const std::string& iri : iris) {
      std::vector<std::string> listed;
      for (std::size_t at : index.listing(iri)) listed.push_back(entries[at].version);
      EXPECT_EQ(listed, versions_by_walk(entries, iri)) << iri;
      EXPECT_EQ(index.versions(entries, iri), listed) << iri;
      for (const std::string& v : versions) {
        const auto at = index.find(entries, iri, v);
        // Comparing addresses rather than versions proves that the first of two equal entries is
        // chosen: for A and 1.0 in the initial list that is entry 0, not entry 4.
        EXPECT_EQ(at ? &entries[*at] : nullptr, entry_by_walk(entries, iri, v)) << iri << " " << v;
      }
    }
    for (const std::string& name : names)
      EXPECT_EQ(index.names_lib_tree(name), std::ranges::any_of(entries, [&](const EnvProject& e) {
                  return env_lib_tree_name(e) == std::optional<std::string_view>(name);
                })) << name;
  };
  // `removing` has to run before the vector changes, while the doomed entry and the last one are
  // still at the positions the index knows. The caller then makes the matching change: the last
  // entry fills the gap and the vector shrinks by one. The size check avoids moving the last entry
  // onto itself.
  const auto remove = [&](EnvIndex& index, std::size_t at) {
    index.removing(entries, at);
    if (at + 1 != entries.size()) entries[at] = std::move(entries.back());
    entries.pop_back();
  };
  EnvIndex index(entries);
  agrees(index, "built");
  EnvProject added = entry_at("lib/e5");
  // C is repeated on purpose: the entry must still be listed once under C, as the walk does.
  added.identifiers = {"C", "A", "C"};
  added.version = "3";
  entries.push_back(added);
  // Called after the push, with the position the entry now has, which is 5 here.
  index.appended(entries.back(), entries.size() - 1);
  agrees(index, "appended");
  // Entry 5 is already listed under C, so position 0 has to go in ahead of it: the versions for C
  // must read 1.0, then 3.
  entries[0].identifiers.push_back("C");
  index.identifier_added(0, "C");
  agrees(index, "identifier added");
  // The versions for A go from 1.0, 2.0, 0.5, 1.0, 3 to 3, 2.0, 0.5, 1.0, as the entry from
  // position 5 now leads. The name `e0` is still held by the entry at `lib/sub/e0`.
  remove(index, 0);  // the last entry, listing A and C, moves first
  agrees(index, "first removed");
  remove(index, entries.size() - 1);
  agrees(index, "last removed");
  // Takes away the one entry listed under B, and the entry without identifiers moves into its
  // place.
  remove(index, 1);
  agrees(index, "middle removed");

  // The environment's reads go through the batch's index while one is set,
  // else through one built for the read.
  for (const std::string& iri : iris) EXPECT_EQ(env.versions(iri), versions_by_walk(entries, iri)) << iri;
  const EnvBatch batch(env);
  ASSERT_TRUE(env.batch);
  for (const std::string& iri : iris) EXPECT_EQ(env.versions(iri), versions_by_walk(entries, iri)) << iri;
}

// Asking for no versions succeeds with an empty list even here; asking for one is an error.
TEST(LocalDirectoryEnvRead, NullEnvironmentHoldsNothing) {
  const NullEnvironment env;
  EXPECT_TRUE(env.uris().empty());
  EXPECT_TRUE(env.versions("A").empty());
  EXPECT_TRUE(env.projects("A", {}).value().empty());
  const std::vector<std::string> one = {"1.0"};
  auto r = env.projects("A", one);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "null environment contains no packages");
}

// A minimal valid file with one installed project. It ends inside the `[[project]]` table, so a
// key appended to this text belongs to that project.
const std::string kEnvText = "version = \"0.1\"\n\n[[project]]\nname = \"w\"\nversion = \"1\"\npath = \"lib/w\"\n";

// `open` needs an environment to be there, while `try_open` reports a missing directory or missing
// `env.toml` as success holding nothing. Metadata that is present but cannot be read or parsed is
// the same error from both.
TEST(LocalDirectoryEnvOpen, OutcomesOfBothForms) {
  TempDir tmp;
  // Opened environments report a canonical path, so the expected paths must start from a canonical
  // root too, in case the temporary directory is itself reached through a link.
  const fs::path root = fs::canonical(tmp.path());
  fs::create_directories(root / "empty/.kestro");
  write_text(root / "good/.kestro/env.toml", kEnvText);
  write_text(root / "bad/.kestro/env.toml", "version = \"0.2\"\n");
  // The lone byte 0xE9 starts a multi-byte UTF-8 sequence that the newline then breaks. It sits in
  // a comment, so the file is refused for its encoding and not for its syntax.
  write_text(root / "latin1/.kestro/env.toml", "version = \"0.1\"\n# \xe9\n");
  fs::create_directories(root / "dir/.kestro/env.toml");
  fs::create_directory_symlink(root / "good/.kestro", root / "link");
  write_text(root / "file", "");

  struct Case {
    std::string what;
    fs::path path;
    std::string open;      // render_error_chain of `open`; empty: opens
    std::string try_open;  // the same for try_open; "none": no environment
  };
  const std::string read_head = "failed to read environment metadata\n  caused by: ";
  auto read_file = [&](const fs::path& p, std::string_view io) {
    return read_head + fmt::format("failed to read file\n  `{}`:\n  {}\n", (p / "env.toml").string(), io);
  };
  const fs::path missing = root / "missing/.kestro";
  // A missing directory fails while its path is being canonicalized, so that error names the
  // directory. When the directory exists, the failure comes from reading and names `env.toml`.
  const Case cases[] = {
      {"environment", root / "good/.kestro", "", ""},
      {"link to an environment", root / "link", "", ""},
      {"no env.toml", root / "empty/.kestro", read_file(root / "empty/.kestro", "No such file or directory (os error 2)"),
       "none"},
      {"no directory", missing,
       read_head + fmt::format("failed to canonicalize path\n  `{}`:\n  No such file or directory (os error 2)\n",
                               missing.string()),
       "none"},
      {"env.toml a directory", root / "dir/.kestro",
       read_file(root / "dir/.kestro", "Is a directory (os error 21)"),
       read_file(root / "dir/.kestro", "Is a directory (os error 21)")},
      {"not UTF-8", root / "latin1/.kestro", read_file(root / "latin1/.kestro", "stream did not contain valid UTF-8"),
       read_file(root / "latin1/.kestro", "stream did not contain valid UTF-8")},
      {"invalid", root / "bad/.kestro",
       fmt::format("failed to parse environment metadata loaded from `{}`\n  caused by: env metadata version `0.2` is "
                   "not supported\n",
                   (root / "bad/.kestro/env.toml").string()),
       fmt::format("failed to parse environment metadata loaded from `{}`\n  caused by: env metadata version `0.2` is "
                   "not supported\n",
                   (root / "bad/.kestro/env.toml").string())},
  };
  for (const Case& c : cases) {
    auto opened = LocalDirectoryEnv::open(c.path);
    if (c.open.empty()) {
      ASSERT_TRUE(opened.has_value()) << c.what << ": " << render_error_chain(opened.error());
      // The link case expects this same path: opening through `link` yields the directory it
      // points to.
      EXPECT_EQ(opened->environment_path, root / "good/.kestro") << c.what;
      EXPECT_EQ(opened->metadata.projects.at(0).path, "lib/w") << c.what;
    } else {
      ASSERT_FALSE(opened.has_value()) << c.what;
      EXPECT_EQ(render_error_chain(opened.error()), c.open) << c.what;
    }
    auto tried = LocalDirectoryEnv::try_open(c.path);
    if (c.try_open == "none") {
      ASSERT_TRUE(tried.has_value()) << c.what;
      EXPECT_FALSE(tried->has_value()) << c.what;
    } else if (c.try_open.empty()) {
      ASSERT_TRUE(tried.has_value() && tried->has_value()) << c.what;
      EXPECT_EQ((*tried)->environment_path, root / "good/.kestro") << c.what;
    } else {
      ASSERT_FALSE(tried.has_value()) << c.what;
      EXPECT_EQ(render_error_chain(tried.error()), c.try_open) << c.what;
    }
  }
}

// Mode 0 does not stop root from reading, hence the run as another user. The temporary directory
// is opened to 0755 so that this user can get as far as the file.
TEST(LocalDirectoryEnvOpen, UnreadableFileUnprivileged) {
  TempDir tmp;
  const fs::path env = tmp.path() / ".kestro";
  write_text(env / "env.toml", kEnvText);
  ::chmod((env / "env.toml").c_str(), 0);
  ::chmod(tmp.path().c_str(), 0755);
  if (auto why = second_user_cannot(SecondUserNeeds::Reach, env)) GTEST_SKIP() << *why;
  const auto status = run_unprivileged([&] {
    auto tried = LocalDirectoryEnv::try_open(env);
    // An empty result counts as failure as well, since an unreadable file must not pass for a
    // missing environment. Status 1 means no error was returned, 2 an error without the expected
    // phrase.
    if (tried.has_value()) return 1;
    return render_error_chain(tried.error()).find("Permission denied") != std::string::npos ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

TEST(LocalDirectoryEnvOpen, LegacyDirectoryWarnsOnlyForADirectory) {
  TempDir tmp;
  const fs::path env = tmp.path() / ".kestro";
  write_text(env / "env.toml", kEnvText);
  // Opens the same environment both ways under a fresh capture, so each call returns just the
  // records of its own two opens.
  auto warnings = [&] {
    log::ScopedCapture capture;
    EXPECT_TRUE(LocalDirectoryEnv::open(env).has_value());
    EXPECT_TRUE(LocalDirectoryEnv::try_open(env).has_value());
    std::vector<std::string> out;
    for (const log::Record& r : capture.records())
      out.push_back(fmt::format("{} {} {}", log::level_name(r.level), r.target, r.message));
    return out;
  };
  EXPECT_TRUE(warnings().empty());
  // A plain file of that name beside the environment gives no warning. It has to be removed before
  // a directory can take the same name.
  write_text(tmp.path() / "kestro_env", "");
  EXPECT_TRUE(warnings().empty());
  fs::remove(tmp.path() / "kestro_env");
  fs::create_directory(tmp.path() / "kestro_env");
  const std::string warn =
      "WARN kestro_core::env::local_directory `kestro_env` directory was found; it is no longer used by kestro and "
      "should be removed";
  // One warning comes from `open` and one from `try_open`.
  EXPECT_EQ(warnings(), (std::vector<std::string>{warn, warn}));
}

TEST(LocalDirectoryEnvWrite, RewritesWholeAndReadsBack) {
  TempDir tmp;
  const fs::path env_dir = tmp.path() / ".kestro";
  // The appended `unknown` key lands in the project table, and opening must accept it.
  write_text(env_dir / "env.toml", "# a comment that goes\n" + kEnvText + "unknown = 1\n");
  auto env = LocalDirectoryEnv::open(env_dir);
  ASSERT_TRUE(env.has_value());
  env->metadata.projects.push_back(entry_at("lib/second"));
  ASSERT_TRUE(write_env_metadata(*env).has_value());
  auto again = LocalDirectoryEnv::open(env_dir);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->metadata, env->metadata);

  // A write that fails midway (the disk fills up) leaves the previous file
  // whole.
  const std::string before = read_bytes(env_dir / "env.toml");
  for (int i = 0; i < 200; ++i) env->metadata.projects.push_back(entry_at("lib/more" + std::to_string(i)));
  // The limit leaves room for the old content plus 16 bytes, far less than the 200 added entries
  // need, so the write starts and then runs out.
  auto full = with_file_size_limit(before.size() + 16, [&] { return write_env_metadata(*env); });
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(read_bytes(env_dir / "env.toml"), before);

  // An environment that cannot be written is CreateFile naming env.toml;
  // the metadata in memory stays.
  ::chmod((env_dir / "env.toml").c_str(), 0444);
  ::chmod(tmp.path().c_str(), 0755);
  if (auto why = second_user_cannot(SecondUserNeeds::Reach, env_dir)) GTEST_SKIP() << *why;
  // The expected text uses the environment's own metadata path, since opening may have resolved
  // links in `env_dir`. Status 1 means the write succeeded, 2 that the message differed.
  const auto status = run_unprivileged([&] {
    auto w = write_env_metadata(*env);
    if (w.has_value()) return 1;
    const std::string expected =
        fmt::format("failed to create file\n  `{}`:\n  Permission denied (os error 13)", env->metadata_path().string());
    return w.error().message() == expected ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kestro::env::env_local_directory_test
