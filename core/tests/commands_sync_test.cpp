#include "kestro/commands/lock/sync.hpp"
#include "kestro/commands/lock/sync_environment.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <set>

#include "kestro/env/install.hpp"
#include "kestro/env/maintenance.hpp"
#include "kestro/utils/log_targets.hpp"
#include "support/log_capture.hpp"
#include "support/records.hpp"
#include "test_support.hpp"

namespace kestro::commands::commands_sync_test {

using project::EditableSource;
using project::IndexKparSource;
using project::LocalSrcProject;
using project::LocalSrcSource;
using project::RemoteSrcSource;
using project::Source;

namespace {

namespace fs = std::filesystem;

constexpr char kA[] = "urn:kestro:acme/a";
constexpr char kB[] = "urn:kestro:acme/b";

// A source project `name` of `version` under `root`/`name`-`version`; its
// `src_path` (relative to `root`) and canonical checksum.
struct Made {
  std::string src_path;
  std::string checksum;
};
Made make_src(const fs::path& root, std::string_view name, std::string_view version) {
  const std::string rel = fmt::format("{}-{}", name, version);
  testing::write_project(root / rel, testing::info_json(name, "acme", version));
  auto sum = LocalSrcProject(root / rel).checksum_hex();
  if (!sum) throw std::runtime_error(sum.error().message());
  return {rel, sum->hex};
}

lock::Project locked(std::vector<std::string> ids, std::string name, std::string version, std::vector<Source> sources) {
  lock::Project p;
  p.publisher = "acme";
  p.name = std::move(name);
  p.version = std::move(version);
  p.identifiers = std::move(ids);
  p.sources = std::move(sources);
  return p;
}

struct SyncFixture : ::testing::Test {
  TempDir dir;
  env::LocalDirectoryEnv env = *env::do_env_local_dir(dir.path() / ".kestro");
  SyncSettings settings{dir.path(), nullptr, {}, nullptr, false};

  std::expected<SyncOutcome, SyncInstallError> sync(const std::vector<lock::Project>& projects) {
    SyncOutcome outcome;
    if (auto ok = install_projects(projects, env, settings, outcome); !ok) return std::unexpected(std::move(ok.error()));
    return outcome;
  }
  env::EnvMetadata on_disk() {
    return *env::read_env_metadata(read_bytes(env.metadata_path()));
  }
};

TEST_F(SyncFixture, InstallsThenKeepsThenReinstallsOnOtherChecksum) {
  const Made a = make_src(dir.path(), "a", "1.0.0");
  const std::vector<lock::Project> lock{locked({kA}, "a", "1.0.0", {LocalSrcSource{a.src_path, a.checksum}})};
  std::vector<std::string> first_lines;
  auto first = [&] {
    log::ScopedCapture capture;
    auto synced = sync(lock);
    first_lines = testing::messages_of(capture, {log::targets::kSyncCommand});
    return synced;
  }();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_NE(std::ranges::find(first_lines, "trying to install `urn:kestro:acme/a` from src_path `a-1.0.0`"),
            first_lines.end());
  EXPECT_NE(std::ranges::find(first_lines, "pruning unneeded projects from env"), first_lines.end());
  EXPECT_EQ(first->installed, (std::vector<SyncRecord>{{kA, "1.0.0"}}));
  ASSERT_EQ(on_disk().projects.size(), 1u);
  EXPECT_TRUE(fs::exists(env.environment_path / on_disk().projects[0].path / ".project.json"));

  log::ScopedCapture capture;
  auto second = sync(lock);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kept, (std::vector<SyncRecord>{{kA, "1.0.0"}}));
  EXPECT_TRUE(second->installed.empty());
  EXPECT_TRUE(second->pruned.empty());
  const auto lines = testing::messages_of(capture, {log::targets::kSyncCommand});
  EXPECT_NE(std::ranges::find(lines, "`urn:kestro:acme/a` found in .kestro"), lines.end());
  EXPECT_NE(std::ranges::find(lines, std::string(12, ' ') + " nothing to do: env is already up to date"),
            lines.end());

  // The recorded checksum in upper case no longer matches: installed again,
  // in place, and then refused because the tree's checksum is lower case.
  std::string upper = a.checksum;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto third = sync({locked({kA}, "a", "1.0.0", {LocalSrcSource{a.src_path, upper}})});
  ASSERT_FALSE(third);
  EXPECT_TRUE(third.error().holds<SyncInstallError::BadChecksum>()) << third.error().message();
  EXPECT_EQ(third.error().message(),
            fmt::format("incorrect checksum for project with `{}` in lockfile:\nexpected `src:{}`, but the actual "
                        "is\n`src:{}`",
                        kA, upper, a.checksum));
}

// What interrupted work left in the environment (a temporary of `env.toml`,
// a holding directory, an installed tree no entry names whose placing was
// recorded, as a sync killed before it wrote `env.toml` leaves them) is gone
// after the next sync; names of other shapes, a tree shaped like an
// installed one that nothing records, and the listed tree, stay.
TEST_F(SyncFixture, LeftoversOfInterruptedWorkAreRemoved) {
  const Made a = make_src(dir.path(), "a", "1.0.0");
  const std::vector<lock::Project> lock{locked({kA}, "a", "1.0.0", {LocalSrcSource{a.src_path, a.checksum}})};
  ASSERT_TRUE(sync(lock));
  const fs::path listed = env.environment_path / on_disk().projects[0].path;
  const fs::path lib = env.environment_path / "lib";
  const std::vector<fs::path> leftovers = {
      env.environment_path / "env.toml.tmp0123456789ab",
      lib / ".kestro-placing-Ab12Cd",
      lib / "urn-kestro-acme-b_2.0.0",
  };
  write_text(leftovers[0], "half");
  fs::create_directories(leftovers[1] / "tree");
  testing::write_project(leftovers[2], testing::info_json("b", "acme", "2.0.0"));
  // A record cut short by a kill before its line break names nothing.
  write_text(env.environment_path / env::kPlacedTreesFile, "\nurn-kestro-acme-b_2.0.0\n\nunrecorded_9");
  const std::vector<fs::path> unrelated = {
      env.environment_path / "env.toml.tmp-mine", lib / "notes_1.txt", lib / "plain", lib / "no_records",
      lib / "linked_1.0.0", lib / ".hidden_1.0.0", lib / "unrecorded_9.0.0", lib / "unrecorded_9",
  };
  write_text(unrelated[0], "x");
  write_text(unrelated[1], "x");
  fs::create_directories(unrelated[2]);
  fs::create_directories(unrelated[3]);
  fs::create_directory_symlink(leftovers[2], unrelated[4]);
  testing::write_project(unrelated[5], testing::info_json("c", "acme", "1.0.0"));
  testing::write_project(unrelated[6], testing::info_json("d", "acme", "9.0.0"));
  testing::write_project(unrelated[7], testing::info_json("d", "acme", "9"));

  auto synced = sync(lock);
  ASSERT_TRUE(synced) << synced.error().message();
  EXPECT_EQ(synced->kept, (std::vector<SyncRecord>{{kA, "1.0.0"}}));
  for (const fs::path& p : leftovers) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  for (const fs::path& p : unrelated) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
  EXPECT_TRUE(fs::exists(listed / ".project.json"));
  EXPECT_FALSE(fs::exists(env.environment_path / env::kPlacedTreesFile));
}

// Within a sync, `env.toml` lists new entries a few times a second rather
// than after each install: a sync killed in between leaves installed trees
// that `env.toml` does not list. Each was recorded as placed before it was
// moved into place, and the next sync removes it.
TEST_F(SyncFixture, TreesInstalledButNotYetListedAreRemovedByTheNextSync) {
  const Made a = make_src(dir.path(), "a", "1.0.0");
  const Made b = make_src(dir.path(), "b", "1.0.0");
  const fs::path lib = env.environment_path / "lib";
  const auto trees = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(lib)) out.insert(e.path().filename().string());
    return out;
  };
  {
    const env::EnvBatch batch(env);
    env.batch->write_interval = std::chrono::hours(1);
    for (const auto& [iri, made] : {std::pair{kA, &a}, std::pair{kB, &b}}) {
      auto put = env::put_project(env, iri, "1.0.0", project::EnvProjectChecksum::src(made->checksum),
                                  LocalSrcProject(dir.path() / made->src_path));
      ASSERT_TRUE(put) << put.error().message();
    }
    // The first install is written at once, the second waits; the batch
    // ends here as a killed process ends, with nothing flushed.
  }
  ASSERT_EQ(on_disk().projects.size(), 1u);
  const std::string listed = fs::path(on_disk().projects[0].path).filename().string();
  ASSERT_EQ(trees().size(), 2u);

  env = *env::LocalDirectoryEnv::open(env.environment_path);
  auto synced = sync({locked({kA}, "a", "1.0.0", {LocalSrcSource{a.src_path, a.checksum}})});
  ASSERT_TRUE(synced) << synced.error().message();
  EXPECT_EQ(synced->kept, (std::vector<SyncRecord>{{kA, "1.0.0"}}));
  EXPECT_EQ(trees(), std::set<std::string>{listed});
  EXPECT_FALSE(fs::exists(env.environment_path / env::kPlacedTreesFile));
}

// The project that holds the environment is an editable entry at ".", which
// holds every tree of the environment: it does not make an unlisted tree
// the environment placed (an install whose process ended before `env.toml`
// listed the tree; here its write of `env.toml` fails) count as listed. The
// next sync removes that tree, and never one the environment did not place.
TEST_F(SyncFixture, AnUnlistedTreeTheEnvironmentPlacedIsRemovedBesideAnEditableRoot) {
  const Made a = make_src(dir.path(), "a", "1.0.0");
  const Made b = make_src(dir.path(), "b", "1.0.0");
  lock::Lock lock = lock::Lock::create();
  lock.project = {locked({kA}, "a", "1.0.0", {LocalSrcSource{a.src_path, a.checksum}}),
                  locked({"urn:kestro:acme/app"}, "app", "1.0.0", {EditableSource{"."}})};
  const auto command = [&](const lock::Lock& l) {
    SyncOutcome outcome;
    return sync_environment(l, env, settings, std::nullopt, settings.base_dir, outcome);
  };
  ASSERT_TRUE(command(lock));
  ASSERT_EQ(on_disk().projects.size(), 2u);
  ASSERT_EQ(on_disk().projects[1].path, ".");
  const std::string listed = read_bytes(env.metadata_path());
  const fs::path lib = env.environment_path / "lib";
  const auto trees = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(lib)) out.insert(e.path().filename().string());
    return out;
  };
  const std::set<std::string> before = trees();

  lock::Lock with_b = lock;
  with_b.project.push_back(locked({kB}, "b", "1.0.0", {LocalSrcSource{b.src_path, b.checksum}}));
  fs::remove(env.metadata_path());
  fs::create_directory(env.metadata_path());
  ASSERT_FALSE(command(with_b));
  fs::remove(env.metadata_path());
  write_text(env.metadata_path(), listed);
  ASSERT_EQ(trees().size(), before.size() + 1) << "the tree of b is in place";
  testing::write_project(lib / "acme.c_1.0.0", testing::info_json("c", "acme"));

  env = *env::LocalDirectoryEnv::open(env.environment_path);
  ASSERT_TRUE(command(lock));
  std::set<std::string> expected = before;
  expected.insert("acme.c_1.0.0");
  EXPECT_EQ(trees(), expected);
  EXPECT_EQ(read_bytes(lib / "acme.c_1.0.0/.project.json"), testing::info_json("c", "acme"));
  EXPECT_FALSE(fs::exists(env.environment_path / env::kPlacedTreesFile));

  // A new install passes over the name of the tree it did not place.
  const Made c = make_src(dir.path(), "c", "1.0.0");
  with_b.project.push_back(locked({"urn:kestro:acme/c"}, "c", "1.0.0", {LocalSrcSource{c.src_path, c.checksum}}));
  ASSERT_TRUE(command(with_b));
  EXPECT_EQ(read_bytes(lib / "acme.c_1.0.0/.project.json"), testing::info_json("c", "acme"));
  EXPECT_TRUE(fs::exists(lib / "acme.c_1_1.0.0/.project.json"));
}

// `env.toml` alone proves nothing: an entry whose tree was deleted, spoilt
// or replaced by hand is installed again by the next sync.
TEST_F(SyncFixture, AnEntryWhoseTreeIsNotAsInstalledIsInstalledAgain) {
  const Made a = make_src(dir.path(), "a", "1.0.0");
  const std::vector<lock::Project> lock{locked({kA}, "a", "1.0.0", {LocalSrcSource{a.src_path, a.checksum}})};
  ASSERT_TRUE(sync(lock));
  const fs::path tree = env.environment_path / on_disk().projects[0].path;
  const fs::path copy = dir.path() / "copy";
  const std::string info = read_bytes(tree / ".project.json");
  const std::vector<std::pair<std::string, std::function<void()>>> spoilers = {
      {"tree deleted", [&] { fs::remove_all(tree); }},
      {"lib deleted", [&] { fs::remove_all(env.environment_path / "lib"); }},
      {"another version", [&] { write_text(tree / ".project.json", testing::info_json("a", "acme", "9.0.0")); }},
      {"no records", [&] { fs::remove(tree / ".project.json"); }},
      {"a link to a copy elsewhere",
       [&] {
         fs::copy(tree, copy, fs::copy_options::recursive);
         fs::remove_all(tree);
         fs::create_directory_symlink(copy, tree);
       }},
  };
  for (const auto& [name, spoil] : spoilers) {
    SCOPED_TRACE(name);
    spoil();
    auto again = sync(lock);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->installed, (std::vector<SyncRecord>{{kA, "1.0.0"}}));
    EXPECT_TRUE(again->kept.empty());
    ASSERT_EQ(on_disk().projects.size(), 1u);
    EXPECT_EQ(env.environment_path / on_disk().projects[0].path, tree);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(tree)));
    EXPECT_EQ(read_bytes(tree / ".project.json"), info);
    auto kept = sync(lock);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->kept, (std::vector<SyncRecord>{{kA, "1.0.0"}}));
  }
  EXPECT_EQ(read_bytes(copy / ".project.json"), info) << "the copy the link led to stays";
}

// Every file, directory and link below `dir` but `skip`, with what it holds
// (a link: where it leads).
std::map<std::string, std::string> tree_of(const fs::path& dir, const fs::path& skip) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string key = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) out[key] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[key] = "/";
    else out[key] = read_bytes(it->path());
  }
  return out;
}

// A checkout that ships its environment with links in it (`lib` leading to
// the directory that holds the checkout, beside the user's other projects;
// `env.toml`, the record of placed trees or an installed tree leading
// elsewhere): whatever a sync installs, prunes or sweeps, nothing outside
// the environment is written or removed. What cannot be done without
// going through a link is refused with an error naming the link.
TEST(SyncShippedLinks, NothingOutsideTheEnvironmentChanges) {
  static constexpr char kEmptyEnv[] = "version = \"0.1\"\n";
  static constexpr char kListsOne[] =
      "version = \"0.1\"\n\n[[project]]\nname = \"one\"\nversion = \"1.0.0\"\npath = \"lib/proj_one\"\n"
      "identifiers = [\"urn:kestro:acme/one\"]\nsrc_cksum = \"00\"\n";
  struct Case {
    std::string name;
    std::function<void(const fs::path& env_dir)> ship;
    bool install;
    std::string error;  // "" for a sync that succeeds; {0} is the environment directory
  };
  const std::vector<Case> cases = {
      {"lib leads out, nothing to do",
       [](const fs::path& env_dir) {
         write_text(env_dir / "env.toml", kEmptyEnv);
         fs::create_directory_symlink("../..", env_dir / "lib");
         write_text(env_dir / env::kPlacedTreesFile, "proj_one\ndata_1.0\n");
       },
       false, ""},
      {"lib leads out, an install",
       [](const fs::path& env_dir) {
         write_text(env_dir / "env.toml", kEmptyEnv);
         fs::create_directory_symlink("../..", env_dir / "lib");
       },
       true,
       "failed to install project `urn:kestro:acme/a`:\nproject installation error: refusing to write "
       "`{0}/lib/acme.a_1.0.0`: `{0}/lib` is a symbolic link\n"
       "  caused by: while installing `urn:kestro:acme/a` 1.0.0 from `{1}/a-1.0.0`\n"},
      {"lib leads out, a prune",
       [](const fs::path& env_dir) {
         write_text(env_dir / "env.toml", kListsOne);
         fs::create_directory_symlink("../..", env_dir / "lib");
       },
       false,
       "environment write error\n  caused by: while removing `urn:kestro:acme/one` 1.0.0 at `{0}/lib/proj_one`\n"
       "  caused by: refusing to remove `{0}/lib/proj_one`: `{0}/lib` is a symbolic link\n"},
      {"an installed tree leads out, pruned",
       [](const fs::path& env_dir) {
         write_text(env_dir / "env.toml", kListsOne);
         fs::create_directories(env_dir / "lib");
         fs::create_directory_symlink("../../../proj_one", env_dir / "lib/proj_one");
       },
       false, ""},
      {"env.toml and the record lead out",
       [](const fs::path& env_dir) {
         fs::create_symlink("../../shared.toml", env_dir / "env.toml");
         fs::create_symlink("../../notes_2.txt", env_dir / env::kPlacedTreesFile);
       },
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path src = dir.path() / "src";
    const Made a = make_src(src, "a", "1.0.0");
    testing::write_project(home / "proj_one", testing::info_json("one", "acme"));
    testing::write_project(home / "data_1.0", testing::info_json("data", "acme"));
    write_text(home / "data_1.0/model.sysml", "package Data;\n");
    write_text(home / "notes_2.txt", "the user's notes\n");
    write_text(home / "shared.toml", kEmptyEnv);
    const fs::path repo = home / "repo";
    fs::create_directories(repo / ".kestro");
    c.ship(repo / ".kestro");
    const auto outside = tree_of(home, repo);

    auto env = env::LocalDirectoryEnv::open(repo / ".kestro");
    ASSERT_TRUE(env) << render_error_chain(env.error());
    SyncSettings settings{src, nullptr, {}, nullptr, false};
    std::vector<lock::Project> lock;
    if (c.install) lock.push_back(locked({kA}, "a", "1.0.0", {LocalSrcSource{a.src_path, a.checksum}}));
    SyncOutcome outcome;
    auto synced = install_projects(lock, *env, settings, outcome);
    if (c.error.empty()) {
      EXPECT_TRUE(synced) << render_error_chain(synced.error());
    } else {
      ASSERT_FALSE(synced);
      EXPECT_EQ(render_error_chain(synced.error()),
                fmt::format(fmt::runtime(c.error), env->environment_path.string(), src.string()));
    }
    EXPECT_EQ(tree_of(home, repo), outside);
    if (c.install && c.error.empty()) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(repo / ".kestro/env.toml")));
      EXPECT_FALSE(fs::exists(fs::symlink_status(repo / ".kestro" / env::kPlacedTreesFile)));
    }
  }
}

TEST_F(SyncFixture, ChangedVersionInstallsNewAndPrunesOld_NoPruneKeeps) {
  const Made a1 = make_src(dir.path(), "a", "1.0.0");
  const Made a2 = make_src(dir.path(), "a", "2.0.0");
  ASSERT_TRUE(sync({locked({kA}, "a", "1.0.0", {LocalSrcSource{a1.src_path, a1.checksum}})}));
  const std::vector<lock::Project> lock2{locked({kA}, "a", "2.0.0", {LocalSrcSource{a2.src_path, a2.checksum}})};
  settings.no_prune = true;
  auto kept = sync(lock2);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->pruned.empty());
  EXPECT_EQ(on_disk().projects.size(), 2u);
  settings.no_prune = false;
  auto pruned = sync(lock2);
  ASSERT_TRUE(pruned);
  EXPECT_EQ(pruned->kept, (std::vector<SyncRecord>{{kA, "2.0.0"}}));
  EXPECT_EQ(pruned->pruned, (std::vector<SyncRecord>{{kA, "1.0.0"}}));
  ASSERT_EQ(on_disk().projects.size(), 1u);
  EXPECT_EQ(on_disk().projects[0].version, "2.0.0");
  // A lock without the project prunes it whole.
  auto emptied = sync({});
  ASSERT_TRUE(emptied);
  EXPECT_EQ(emptied->pruned, (std::vector<SyncRecord>{{kA, "2.0.0"}}));
  EXPECT_TRUE(on_disk().projects.empty());
}

// The trees of a no-change sync are looked at together, in batches: each
// answer is the one the look at that tree alone gives, whatever was done to
// it by hand.
TEST_F(SyncFixture, TreesLookedAtTogetherAnswerAsEachAlone) {
  const std::vector<std::string> names = {"kept", "gone", "linked", "fifo", "spoilt", "renamed", "through", "big"};
  std::vector<lock::Project> lock;
  for (const std::string& name : names) {
    const Made made = make_src(dir.path(), name, "1.0.0");
    lock.push_back(locked({"urn:kestro:acme/" + name}, name, "1.0.0", {LocalSrcSource{made.src_path, made.checksum}}));
  }
  SyncOutcome outcome;
  ASSERT_TRUE(install_projects(lock, env, settings, outcome));
  const auto tree = [&](std::string_view name) {
    for (const env::EnvProject& e : env.metadata.projects)
      if (e.name == name) return env.environment_path / e.path;
    throw std::runtime_error("no tree");
  };
  fs::remove_all(tree("gone"));
  fs::rename(tree("linked") / ".meta.json", dir.path() / "meta");
  fs::create_symlink(dir.path() / "meta", tree("linked") / ".meta.json");
  fs::remove(tree("fifo") / ".project.json");
  ASSERT_EQ(::mkfifo((tree("fifo") / ".project.json").c_str(), 0600), 0);
  std::ofstream(tree("spoilt") / ".meta.json") << "{";
  std::ofstream(tree("renamed") / ".project.json") << testing::info_json("other", "acme", "1.0.0");
  fs::rename(tree("through"), dir.path() / "through");
  fs::create_directory_symlink(dir.path() / "through", tree("through"));
  // A record too large for a batch is read alone.
  std::ofstream(tree("big") / ".meta.json", std::ios::app) << std::string(1 << 17, ' ');
  std::vector<std::size_t> all(env.metadata.projects.size());
  std::iota(all.begin(), all.end(), 0);
  const std::vector<bool> together = env::env_trees_intact(env, all);
  std::vector<bool> alone;
  for (const env::EnvProject& e : env.metadata.projects) alone.push_back(env::env_tree_intact(env, e));
  EXPECT_EQ(together, alone);
  EXPECT_EQ(std::count(together.begin(), together.end(), true), 2);
}

// Within a sync, removals wait for the next write of `env.toml` as new
// entries do, and a removed entry's tree goes only once `env.toml` no longer
// lists it: a sync killed between two writes leaves every listed entry with
// its tree intact and no tree unlisted, and the next sync ends the prune. A
// flush writes what waits and removes the trees.
TEST_F(SyncFixture, RemovalsInABatchLeaveEveryListedTreeIntact) {
  std::vector<lock::Project> all;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    const Made made = make_src(dir.path(), name, "1.0.0");
    all.push_back(locked({fmt::format("urn:kestro:acme/{}", name)}, name, "1.0.0",
                         {LocalSrcSource{made.src_path, made.checksum}}));
  }
  const std::vector<lock::Project> kept(all.begin(), all.begin() + 1);
  const fs::path lib = env.environment_path / "lib";
  // How many entries `env.toml` lists, each with its tree as installed and
  // no other tree beside them.
  const auto listed_with_trees = [&] {
    std::set<std::string> listed;
    std::set<std::string> trees;
    for (const env::EnvProject& e : on_disk().projects) {
      EXPECT_TRUE(env::env_tree_intact(env, e)) << e.path;
      listed.insert(fs::path(e.path).filename().string());
    }
    for (const auto& e : fs::directory_iterator(lib)) trees.insert(e.path().filename().string());
    EXPECT_EQ(trees, listed);
    return listed.size();
  };
  for (const bool flushed : {false, true}) {
    SCOPED_TRACE(flushed ? "flushed" : "killed");
    ASSERT_TRUE(sync(all));
    ASSERT_EQ(listed_with_trees(), all.size());
    {
      const env::EnvBatch batch(env);
      env.batch->write_interval = std::chrono::hours(1);
      for (auto it = all.begin() + 1; it != all.end(); ++it) {
        auto removed = env.remove_project(it->identifiers.front());
        ASSERT_TRUE(removed) << removed.error().message();
      }
      if (flushed) {
        ASSERT_TRUE(env::flush_env_metadata(env));
      }
      // Otherwise the batch ends here as a killed process ends: the first
      // removal was written at once, the others wait.
    }
    EXPECT_EQ(listed_with_trees(), flushed ? 1u : all.size() - 1);
    env = *env::LocalDirectoryEnv::open(env.environment_path);
    auto synced = sync(kept);
    ASSERT_TRUE(synced) << synced.error().message();
    EXPECT_EQ(listed_with_trees(), 1u);
    EXPECT_FALSE(fs::exists(env.environment_path / env::kPlacedTreesFile));
  }
}

// A removal in a batch leaves its tree in place until the next write of
// `env.toml`, which then deletes it. An install meanwhile must not place its
// new tree under that name: the write would delete the tree just installed.
// The name repeats for the same version installed again, and for a version
// that differs only in case (pre-release identifiers are case-sensitive,
// the directory name is not).
TEST_F(SyncFixture, ANewTreeNeverTakesTheNameOfATreeWaitingForRemoval) {
  const Made b = make_src(dir.path(), "b", "1.0.0");
  const fs::path lib = env.environment_path / "lib";
  for (const auto& [before, after] : {std::pair{"1.0.0", "1.0.0"}, std::pair{"1.0.0-RC", "1.0.0-rc"}}) {
    SCOPED_TRACE(fmt::format("{} then {}", before, after));
    const Made old_a = make_src(dir.path(), "a", before);
    ASSERT_TRUE(sync({locked({kA}, "a", before, {LocalSrcSource{old_a.src_path, old_a.checksum}})}));
    const Made new_a = make_src(dir.path(), "a", after);
    {
      const env::EnvBatch batch(env);
      env.batch->write_interval = std::chrono::hours(1);
      // Written at once: the changes after it wait for the flush.
      auto put_b = env::put_project(env, kB, "1.0.0", project::EnvProjectChecksum::src(b.checksum),
                                    LocalSrcProject(dir.path() / b.src_path));
      ASSERT_TRUE(put_b) << put_b.error().message();
      auto removed = env.remove_project_version(kA, before);
      ASSERT_TRUE(removed) << removed.error().message();
      auto put_a = env::put_project(env, kA, after, project::EnvProjectChecksum::src(new_a.checksum),
                                    LocalSrcProject(dir.path() / new_a.src_path));
      ASSERT_TRUE(put_a) << put_a.error().message();
      ASSERT_TRUE(env::flush_env_metadata(env));
    }
    std::set<std::string> listed;
    for (const env::EnvProject& e : on_disk().projects) {
      EXPECT_TRUE(env::env_tree_intact(env, e)) << e.path;
      listed.insert(fs::path(e.path).filename().string());
    }
    std::set<std::string> trees;
    for (const auto& e : fs::directory_iterator(lib)) trees.insert(e.path().filename().string());
    EXPECT_EQ(trees, listed);
    EXPECT_EQ(env.versions(kA), std::vector<std::string>{after});
    ASSERT_TRUE(sync({}));
  }
}

// An entry installed with its identifiers in another order than the lock's
// is counted as kept and so must stay.
TEST_F(SyncFixture, KeptEntryWithIdentifiersInOtherOrderIsNotPruned) {
  const Made a = make_src(dir.path(), "a", "1.0.0");
  ASSERT_TRUE(sync({locked({kB, kA}, "a", "1.0.0", {LocalSrcSource{a.src_path, a.checksum}})}));
  env.metadata.projects[0].identifiers = {kB, kA};
  auto again = sync({locked({kA, kB}, "a", "1.0.0", {LocalSrcSource{a.src_path, a.checksum}})});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->kept, (std::vector<SyncRecord>{{kA, "1.0.0"}}));
  EXPECT_TRUE(again->pruned.empty());
  ASSERT_EQ(on_disk().projects.size(), 1u);
  EXPECT_TRUE(fs::exists(env.environment_path / on_disk().projects[0].path));
}

TEST_F(SyncFixture, FailureTexts) {
  solve::InMemoryMap provided;
  provided[kA] = {};
  settings.provided = &provided;
  auto not_provided = sync({locked({kA}, "a", "9.9.9", {})});
  ASSERT_FALSE(not_provided);
  EXPECT_EQ(not_provided.error().message(),
            "tried to install a non-provided version 9.9.9 of `urn:kestro:acme/a`, which is\nan IRI marked as being "
            "provided by your tooling; provided versions are:\n[]");
  settings.provided = nullptr;

  auto none = sync({locked({}, "x", "1.0.0", {})});
  ASSERT_FALSE(none);
  const std::vector<std::string> relock = {
      "run `kestro lock` to record where to get it (with `--include-std` for a standard library), then `kestro sync`"};
  EXPECT_EQ(render_error_chain(none.error()), "project with identifiers [] has no known sources in lockfile");
  EXPECT_EQ(chain_hints(none.error()), relock);
  auto quoted = sync({locked({"urn:kestro:a\"b", kB}, "x", "1.0.0", {})});
  ASSERT_FALSE(quoted);
  EXPECT_EQ(quoted.error().message(),
            "project with identifiers [\"urn:kestro:a\\\"b\", \"urn:kestro:acme/b\"] has no known sources in lockfile");
  EXPECT_EQ(quoted.error().hints(), relock);

  auto no_iri = sync({locked({}, "x", "1.0.0", {LocalSrcSource{"x", "00"}})});
  ASSERT_FALSE(no_iri);
  EXPECT_EQ(no_iri.error().message(), "no IRI given for project with src_path = `x` in lockfile");

  auto no_client = sync({locked({kA}, "a", "1.0.0", {IndexKparSource{"http://h/x.kpar", 1, std::string(64, 'a')}})});
  ASSERT_FALSE(no_client);
  EXPECT_EQ(no_client.error().message(),
            "cannot handle project with IRI `urn:kestro:acme/a` residing in index kpar (type `index_kpar`) storage");

  const http::Client client;
  settings.client = &client;
  auto bad_url = sync({locked({kA}, "a", "1.0.0", {RemoteSrcSource{"not a url", "00"}})});
  ASSERT_FALSE(bad_url);
  EXPECT_TRUE(bad_url.error().message().starts_with("invalid remote source URL `not a url`:\n"))
      << bad_url.error().message();

  fs::create_directories(dir.path() / "empty");
  auto records = sync({locked({kA}, "a", "1.0.0", {LocalSrcSource{"empty", "00"}})});
  ASSERT_FALSE(records);
  EXPECT_EQ(records.error().message(),
            "project read error: project is missing `.project.json` and/or `.meta.json` files");

  EXPECT_EQ(render_error_chain(SyncInstallError(SyncInstallError::EnvWrite{env::LocalDirectoryEnvWriteError::ProjectNotFound{"x"}})),
            "environment write error");
}

// A failure met on one project, locked or installed, keeps the fixed text
// and names the project (IRI, version) and its path as the cause line.
TEST_F(SyncFixture, FailureOnOneProjectNamesItAsTheCause) {
  const fs::path env_dir = env.environment_path;
  const Made a = make_src(dir.path(), "a", "1.0.0");
  fs::create_directories(dir.path() / "empty");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<lock::Project> lock;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"locked project unreadable", [] {}, {locked({kA}, "a", "1.0.0", {LocalSrcSource{"empty", "00"}})},
       fmt::format("project read error: project is missing `.project.json` and/or `.meta.json` files\n"
                   "  caused by: while installing `{}` 1.0.0 from `{}`\n",
                   kA, (dir.path() / "empty").string())},
      {"locked project changed", [] {}, {locked({kA}, "a", "1.0.0", {LocalSrcSource{a.src_path, "00"}})},
       fmt::format("incorrect checksum for project with `{}` in lockfile:\nexpected `src:00`, but the actual is\n"
                   "`src:{}`\n  caused by: while installing `{}` 1.0.0 from `{}`\n",
                   kA, a.checksum, kA, (dir.path() / a.src_path).string())},
      {"installed tree not its own",
       [&] {
         env.metadata.projects = {env::EnvProject{{}, "a", "1.0.0", "lib", {kA}, {}, false, false, {}}};
       },
       {locked({kA}, "a", "1.0.0", {LocalSrcSource{a.src_path, a.checksum}})},
       fmt::format("failed to install project `{0}`:\nproject installation error: refusing to replace project `{0}` "
                   "(1.0.0) in env: it is stored at `lib`, which is not a directory of its own\n"
                   "  caused by: while installing `{0}` 1.0.0 from `{1}` into `{2}`\n",
                   kA, (dir.path() / a.src_path).string(), (env_dir / "lib").string())},
      {"installed project pruned, env.toml unwritable",
       [&] {
         fs::create_directories(env_dir / "lib/old");
         env.metadata.projects = {env::EnvProject{{}, "old", "0.1.0", "lib/old", {"urn:kestro:old"}, {}, false, false, {}}};
         fs::remove(env.metadata_path());
         fs::create_directories(env.metadata_path() / "in-the-way");
       },
       {},
       fmt::format("environment write error\n  caused by: while removing `urn:kestro:old` 0.1.0 at `{}`\n",
                   (env_dir / "lib/old").string())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.metadata.projects.clear();
    c.arrange();
    env.entries_changed();  // set by hand, around the writers
    auto synced = sync(c.lock);
    ASSERT_FALSE(synced);
    EXPECT_EQ(render_error_chain(synced.error()), c.expected);
    EXPECT_EQ(render_error_chain(SyncEnvironmentError(SyncEnvironmentError::Sync{synced.error()})), c.expected);
  }
}

TEST_F(SyncFixture, EditableEntriesFollowTheLock) {
  const Made a = make_src(dir.path(), "a", "1.0.0");
  testing::write_project(dir.path() / "ed", testing::info_json("ed", "acme"));
  lock::Lock lock = lock::Lock::create();
  lock.project = {locked({kA}, "a", "1.0.0", {LocalSrcSource{a.src_path, a.checksum}, EditableSource{"a"}}),
                  locked({kB}, "ed", "1.0.0", {EditableSource{"ed/"}, LocalSrcSource{"zzz", "00"}})};
  env.metadata.projects.push_back(env::EnvProject{{}, "old", "0.1.0", "old", {"urn:kestro:old"}, {}, true, false, {}});
  SyncOutcome outcome;
  ASSERT_TRUE(sync_environment(lock, env, settings, std::nullopt, settings.base_dir, outcome));
  EXPECT_EQ(outcome.installed, (std::vector<SyncRecord>{}));
  EXPECT_EQ(outcome.kept, (std::vector<SyncRecord>{{kA, "1.0.0"}, {kB, "1.0.0"}}));
  const env::EnvMetadata meta = on_disk();
  ASSERT_EQ(meta.projects.size(), 2u);
  EXPECT_FALSE(meta.projects[0].editable);
  EXPECT_EQ(meta.projects[1].path, "ed/");
  EXPECT_TRUE(meta.projects[1].editable);
  EXPECT_EQ(meta.projects[1].identifiers, (std::vector<std::string>{kB}));
}

}  // namespace
}  // namespace kestro::commands::commands_sync_test
