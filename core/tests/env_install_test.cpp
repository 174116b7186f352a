/*
 * Installs, replaces, lists and removes projects in real environments on disk and checks what is
 * left after success and after failure. Each test works in a temporary directory of its own, where
 * `make_env` creates the environment and `make_source` writes projects to install. Results are
 * checked in up to three places that have to agree: the entries in `env.metadata`, the entries
 * read again from `env.toml`, and the files under the environment's `lib` directory. Some tests
 * edit `env.metadata` directly to reach states that the install functions refuse to make or do not
 * make. Failure tests compare `env.toml` byte for byte with a copy taken before the call.
 */
#include "kestro/env/install.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kestro/env/maintenance.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "support/log_capture.hpp"
#include "support/records.hpp"
#include "test_support.hpp"

namespace kestro::env::env_install_test {

using project::EnvProjectChecksum;
using project::LocalSrcError;
using project::LocalSrcProject;

namespace {

namespace fs = std::filesystem;

// The IRI most tests install under. With the records from `make_source`, version 1.0.0 of it lands
// in `lib/acme.widgets_1.0.0`.
constexpr char kIri[] = "urn:kestro:acme/widgets";

// A source project of `version` whose one file says `text`, with a resource
// usage, a directory usage with publisher and name, and one without.
fs::path make_source(const fs::path& dir, std::string_view version, std::string_view text,
                     std::string_view publisher = "acme") {
  // The braces of the JSON are doubled because `fmt::format` reads single ones as placeholders,
  // and the two real placeholders take the publisher and the version. The first usage is stored in
  // an entry as its resource, the second as `pkg:kestro/acme/quux`, and the third leaves nothing
  // in the entry.
  const std::string info =
      fmt::format(R"({{"name":"widgets","publisher":"{}","version":"{}","usage":[)"
                  R"({{"resource":"urn:kestro:r"}},{{"dir":"../q","publisher":"acme","name":"quux"}},)"
                  R"({{"kparPath":"x.kpar","publisher":"","name":"x"}}]}})",
                  publisher, version);
  // The index names `w.sysml`, so the project is complete only once that file is written too. A
  // test that needs a failing copy deletes the file again and leaves the index as it is.
  testing::write_project(dir, info, R"({"index":{"W":"w.sysml"},"created":"2025-01-01T00:00:00Z"})");
  write_text(dir / "w.sysml", text);
  return dir;
}

// A fresh environment at `dir`/.kestro.
LocalDirectoryEnv make_env(const fs::path& dir) {
  // Creation refuses a path that already exists, so this works once for each `dir`. Failures throw
  // because the ASSERT macros can't be used in a function that returns a value, and the test
  // framework reports the exception as a failed test.
  auto env = do_env_local_dir(dir / ".kestro");
  if (!env) throw std::runtime_error(env.error().message());
  return std::move(*env);
}

// The environment as `env.toml` has it now.
EnvMetadata on_disk(const LocalDirectoryEnv& env) {
  // Parses the file afresh and takes nothing but the path from `env`, so a change made in memory
  // and never written shows up as a difference.
  auto read = read_env_metadata(read_bytes(env.metadata_path()));
  if (!read) throw std::runtime_error(read.error().message());
  return std::move(*read);
}

// Entries of the given paths with identifiers [iri] and the given version.
EnvProject entry_of(std::string iri, std::string version, std::string path, bool editable = false,
                    bool workspace = false) {
  // Only builds the entry and creates no files. The path counts from the environment directory, so
  // `../editable` is a sibling of `.kestro`. The publisher and the checksum are left unset.
  EnvProject e;
  e.name = "n";
  e.version = std::move(version);
  e.path = std::move(path);
  e.identifiers = {std::move(iri)};
  e.editable = editable;
  e.workspace = workspace;
  return e;
}

// Counts the times `env.toml` is replaced in a directory while it is watched.
class EnvTomlWrites {
 public:
  // The kernel queues events from the moment the watch is added, so the object must exist before
  // the action it measures. A rename onto the name and a write in place are both watched, since
  // either one replaces the contents. The descriptor is non-blocking so that `count` ends on an
  // empty queue instead of waiting.
  explicit EnvTomlWrites(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK)) {
    ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  // Closing the descriptor also ends the watch and drops events nobody has read.
  ~EnvTomlWrites() { ::close(fd_); }
  // Empties the queue, so a second call counts only what happened since the first.
  int count() {
    int n = 0;
    // The kernel writes whole event records into the buffer, so it needs the alignment of that
    // struct for the cast below.
    alignas(inotify_event) char buffer[4096];
    // Reads until the queue is empty, when the non-blocking read returns -1.
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;)
      for (char* p = buffer; p < buffer + got;) {
        // A record is a fixed header followed by `len` bytes of name, padded with zero bytes. The
        // name is therefore read up to its first zero, and a length of zero means the event
        // carries no name.
        auto* ev = reinterpret_cast<inotify_event*>(p);
        if (ev->len > 0 && std::string_view(ev->name) == "env.toml") ++n;
        // Records differ in size, so the step has to include the padded name. For `env.toml` that
        // is a 16-byte header plus 16 bytes of name and padding, 32 in all.
        p += sizeof(inotify_event) + ev->len;
      }
    return n;
  }

 private:
  int fd_;
};

// Three puts into one environment, each building on the one before: a new entry, a replacement of
// the same version, and a second version beside it.
TEST(PutProject, NewReplacedAndAddedEntries) {
  TempDir dir;
  LocalDirectoryEnv env = make_env(dir.path());
  ASSERT_FALSE(fs::exists(env.environment_path / "lib"));

  // First put: lib/ is made, one entry.
  const fs::path v1 = make_source(dir.path() / "v1", "1.0.0", "one");
  // The checksum is stored as it is passed in, which the next put relies on when it shows that
  // passing none clears it.
  auto first = put_project(env, kIri, "1.0.0", EnvProjectChecksum::src("aa"), LocalSrcProject(v1));
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EnvMetadata disk = on_disk(env);
  ASSERT_EQ(disk.projects.size(), 1u);
  // A copy and not a reference, because `disk` is read again below and the later checks compare
  // against the state after the first put.
  const EnvProject installed = disk.projects[0];
  EXPECT_EQ(installed.path, "lib/acme.widgets_1.0.0");
  // The returned nominal path is set when the put made a new entry. The replacement below returns
  // none, as the entry keeps the path it had.
  EXPECT_EQ(first->nominal_path, installed.path);
  EXPECT_EQ(installed.identifiers, std::vector<std::string>{kIri});
  // Three usages in the source give two here, in their order in the record.
  EXPECT_EQ(installed.usages, (std::vector<std::string>{"urn:kestro:r", "pkg:kestro/acme/quux"}));
  EXPECT_FALSE(installed.editable || installed.workspace);
  EXPECT_EQ(installed.checksum, EnvProjectChecksum::src("aa"));
  EXPECT_EQ(read_bytes(env.environment_path / installed.path / "w.sysml"), "one");

  // The same IRI and version again: replaced in place, publisher refreshed,
  // identifiers and path kept, the checksum cleared.
  env.metadata.projects[0].identifiers.push_back("urn:kestro:alias");
  env.entries_changed();  // set by hand, around the writers
  const fs::path v1b = make_source(dir.path() / "v1b", "1.0.0", "one again", "acme-two");
  auto again = put_project(env, kIri, "1.0.0", std::nullopt, LocalSrcProject(v1b));
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->nominal_path, std::nullopt);
  disk = on_disk(env);
  ASSERT_EQ(disk.projects.size(), 1u);
  // The path stays although the publisher is now `acme-two`, so the directory's name need not
  // match the publisher of the project inside it.
  EXPECT_EQ(disk.projects[0].path, installed.path);
  EXPECT_EQ(disk.projects[0].identifiers, (std::vector<std::string>{kIri, "urn:kestro:alias"}));
  EXPECT_EQ(disk.projects[0].publisher, "acme-two");
  EXPECT_EQ(disk.projects[0].checksum, std::nullopt);
  EXPECT_EQ(read_bytes(env.environment_path / installed.path / "w.sysml"), "one again");
  // One directory in `lib` means the replaced tree was neither left behind nor moved aside under
  // another name.
  EXPECT_EQ(std::distance(fs::directory_iterator(env.environment_path / "lib"), {}), 1);

  // Another version: a second entry and directory, the first untouched.
  const fs::path v2 = make_source(dir.path() / "v2", "2.0.0", "two");
  ASSERT_TRUE(put_project(env, kIri, "2.0.0", std::nullopt, LocalSrcProject(v2)).has_value());
  disk = on_disk(env);
  ASSERT_EQ(disk.projects.size(), 2u);
  EXPECT_EQ(disk.projects[1].path, "lib/acme.widgets_2.0.0");
  EXPECT_EQ(read_bytes(env.environment_path / installed.path / "w.sysml"), "one again");
  EXPECT_EQ(read_bytes(env.environment_path / disk.projects[1].path / "w.sysml"), "two");
  // Entries kept in memory and entries on disk must still be equal after all three kinds of put.
  EXPECT_EQ(env.metadata, disk);
}

// Failures before the move leave the environment (files, env.toml) as it
// was, and no staging directory behind.
TEST(PutProject, FailuresBeforeTheMoveChangeNothing) {
  // `message_start` is only the beginning of the text, because the rest can hold a parser's
  // wording or a temporary path.
  struct Case {
    std::string what;
    std::string iri;
    std::string message_start;
  };
  const Case cases[] = {
      {"unparsable IRI of a new entry", "no scheme", "failed to parse `no scheme` as IRI: "},
      {"copy fails", kIri, "project read error: failed to open file"},
      {"editable entry of the same version", "urn:kestro:editable",
       "refusing to replace project `urn:kestro:editable` (1.0.0) in env: it is an editable project"},
      {"workspace entry of the same version", "urn:kestro:workspace",
       "refusing to replace project `urn:kestro:workspace` (1.0.0) in env: it is a workspace project"},
      {"entry stored at lib itself", "urn:kestro:lib",
       "refusing to replace project `urn:kestro:lib` (1.0.0) in env: it is stored at `lib`, which is not a directory "
       "of its own"},
      {"entry stored at the environment directory", "urn:kestro:root",
       "refusing to replace project `urn:kestro:root` (1.0.0) in env: it is stored at ``, which is not a directory "
       "of its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ScopedTmpdir tmp;
    LocalDirectoryEnv env = make_env(dir.path());
    // All four entries are present in every round and the case's IRI picks one. The first two
    // cases match none of them, so they fail as new entries would.
    env.metadata.projects = {entry_of("urn:kestro:editable", "1.0.0", "../editable", true),
                             entry_of("urn:kestro:workspace", "1.0.0", "../ws", false, true),
                             entry_of("urn:kestro:lib", "1.0.0", "lib"), entry_of("urn:kestro:root", "1.0.0", "")};
    // Saved first, so that `before` holds these entries and the comparison at the end covers them.
    ASSERT_TRUE(write_env_metadata(env).has_value());
    const std::string before = read_bytes(env.metadata_path());
    const fs::path src = make_source(dir.path() / "src", "1.0.0", "x");
    // The index in the source's `.meta.json` still lists the file, so the copy fails when it tries
    // to open it.
    if (c.what == "copy fails") fs::remove(src / "w.sysml");
    auto put = put_project(env, c.iri, "1.0.0", std::nullopt, LocalSrcProject(src));
    ASSERT_FALSE(put.has_value());
    EXPECT_TRUE(put.error().message().starts_with(c.message_start)) << put.error().message();
    EXPECT_EQ(read_bytes(env.metadata_path()), before);
    // Not even an empty `lib` may be left, as it would be if the directory were made before the
    // checks and the copy had passed.
    EXPECT_FALSE(fs::exists(env.environment_path / "lib"));
    EXPECT_EQ(tmp.entries(), 0u);
  }
}

// A regular file named `lib`: the move fails and is undone; the staged copy
// is discarded and the environment is as it was.
TEST(PutProject, LibThatIsAFileFailsWithTryMoveAndRollsBack) {
  TempDir dir;
  ScopedTmpdir tmp;
  LocalDirectoryEnv env = make_env(dir.path());
  // A tree cannot be moved below a regular file, which makes the move itself fail after staging
  // has succeeded.
  write_text(env.environment_path / "lib", "not a directory");
  const std::string before = read_bytes(env.metadata_path());
  auto put =
      put_project(env, kIri, "1.0.0", std::nullopt, LocalSrcProject(make_source(dir.path() / "s", "1.0.0", "x")));
  ASSERT_FALSE(put.has_value());
  // Unwraps the error one layer at a time, from put to write to move. `get_if` gives null for any
  // other variant, so each pointer is asserted before it is used.
  const auto* write = put.error().get_if<EnvPutError<LocalSrcError>::Write>();
  ASSERT_NE(write, nullptr) << put.error().message();
  const auto* moved = write->err.get_if<LocalDirectoryEnvWriteError::TryMove>();
  ASSERT_NE(moved, nullptr) << put.error().message();
  EXPECT_TRUE(moved->err.holds<TryMoveError::RecoveredIO>());
  EXPECT_TRUE(put.error().message().starts_with("recovered from failure: failed to move")) << put.error().message();
  EXPECT_EQ(read_bytes(env.metadata_path()), before);
  EXPECT_EQ(read_bytes(env.environment_path / "lib"), "not a directory");
  // The entry must not remain in memory either, or a later write would list a project that has no
  // files.
  EXPECT_TRUE(env.metadata.projects.empty());
  EXPECT_EQ(tmp.entries(), 0u);
}

// With the system's temporary area on another file system (a tmpfs), the
// staged copy reaches the environment by copying, in place and beside.
TEST(PutProject, TemporaryAreaOnAnotherFileSystem) {
  TempDir dir;
  const auto other = other_file_system_dir(dir.path());
  if (!other) GTEST_SKIP() << "no second file system at /dev/shm";
  {
    // The inner block ends before the directory is deleted, so `TMPDIR` does not name a missing
    // directory while the environment is in use.
    ScopedEnv tmpdir({{"TMPDIR", other->string()}});
    LocalDirectoryEnv env = make_env(dir.path());
    ASSERT_TRUE(
        put_project(env, kIri, "1.0.0", std::nullopt, LocalSrcProject(make_source(dir.path() / "a", "1.0.0", "a")))
            .has_value());
    // The same version again, so this put goes through replacing an existing tree and not through
    // adding a new one.
    auto again =
        put_project(env, kIri, "1.0.0", std::nullopt, LocalSrcProject(make_source(dir.path() / "b", "1.0.0", "b")));
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(read_bytes(env.environment_path / "lib/acme.widgets_1.0.0/w.sysml"), "b");
    EXPECT_EQ(std::distance(fs::directory_iterator(env.environment_path / "lib"), {}), 1) << "no holder is left";
    EXPECT_TRUE(fs::is_empty(*other));
  }
  // This directory lies outside `dir`, so the test has to delete it itself.
  fs::remove_all(*other);
}

// A tree is staged in a hidden directory of the environment, never in the
// system's temporary area: an install works where that area is missing,
// and leaves no staging directory behind.
TEST(PutProject, StagesInsideTheEnvironment) {
  TempDir dir;
  // The directory is never created, so an attempt to stage anything there would fail the put.
  ScopedEnv tmpdir({{"TMPDIR", (dir.path() / "missing").string()}});
  LocalDirectoryEnv env = make_env(dir.path());
  auto put = put_project(env, kIri, "1.0.0", std::nullopt, LocalSrcProject(make_source(dir.path() / "a", "1.0.0", "a")));
  ASSERT_TRUE(put.has_value()) << put.error().message();
  EXPECT_EQ(read_bytes(env.environment_path / "lib/acme.widgets_1.0.0/w.sysml"), "a");
  // Looks only at the environment's top level, by name, since `lib` and the lock file may rightly
  // be there.
  for (const auto& entry : fs::directory_iterator(env.environment_path))
    EXPECT_FALSE(is_staging_name(entry.path().filename().string())) << entry.path();
}

// An installed tree's directories, its top one included, get 0777 less the
// umask and its files are written as any new file is (0666 less the umask),
// whether the tree reaches the environment by a rename or by a copy from a
// temporary area on another file system: other users of a shared
// environment can read what its owner lets them.
TEST(PutProject, InstalledTreeModesFollowTheUmask) {
  // `umask` sets the new mask and returns the old one in a single call, so the constructor can
  // save it while setting it. The mask belongs to the whole process, and the destructor restores
  // it even when an ASSERT leaves the test early.
  struct ScopedUmask {
    mode_t previous;
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }
  };
  // Uses `lstat` so that a link would be reported as itself, and the mask 07777 removes the file
  // type from the mode. After a failed call the zeroed struct gives mode 0, which then fails the
  // comparison as well.
  const auto mode_of = [](const fs::path& path) {
    struct ::stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  // With 022 directories must get 0755 and files 0644, and with 077 they must get 0700 and 0600.
  // The second mask shows that the result follows the umask and is not a fixed mode.
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    for (const bool other_file_system : {false, true}) {
      SCOPED_TRACE(fmt::format("umask {:03o}, {}", mask, other_file_system ? "copied" : "renamed"));
      TempDir dir;
      ScopedTmpdir tmp;
      std::optional<fs::path> other;
      // Filled only in the copied rounds. It is declared after `tmp`, so it is destroyed first and
      // the settings are undone in the reverse order of being made.
      std::optional<ScopedEnv> tmpdir;
      if (other_file_system) {
        other = other_file_system_dir(dir.path());
        if (!other) continue;  // no second file system at /dev/shm
        // The map type is spelled out because `emplace` cannot deduce a type from a bare brace
        // list.
        tmpdir.emplace(std::map<std::string, std::optional<std::string>>{{"TMPDIR", other->string()}});
      }
      const fs::path src = dir.path() / "src";
      // The second file sits in `pkg` so that a directory inside the tree is checked as well as
      // the top one.
      testing::write_project(src, R"({"name":"widgets","publisher":"acme","version":"1.0.0"})",
                             R"({"index":{"W":"w.sysml","Y":"pkg/y.sysml"},"created":"2025-01-01T00:00:00Z"})");
      write_text(src / "w.sysml", "package W;");
      fs::create_directories(src / "pkg");
      write_text(src / "pkg" / "y.sysml", "package Y;");
      LocalDirectoryEnv env = make_env(dir.path());
      {
        // The mask covers only the put. The environment and the source are made before it, under
        // the mask the process already had.
        ScopedUmask scoped(mask);
        auto put = put_project(env, kIri, "1.0.0", std::nullopt, LocalSrcProject(src));
        ASSERT_TRUE(put.has_value()) << put.error().message();
      }
      const fs::path tree = env.environment_path / "lib/acme.widgets_1.0.0";
      EXPECT_EQ(mode_of(tree), 0777 & ~mask);
      EXPECT_EQ(mode_of(tree / "pkg"), 0777 & ~mask);
      for (const char* file : {".project.json", ".meta.json", "w.sysml", "pkg/y.sysml"})
        EXPECT_EQ(mode_of(tree / file), 0666 & ~mask) << file;
      if (other) fs::remove_all(*other);
    }
  }
}

// The existing entry has the identifiers B and A, and the project on disk has version 2.0.0.
// Merging needs both an equal version and a shared identifier, and a project that meets only one
// of these is added as an entry of its own.
TEST(EnvEntryForProject, MergesIntoAnEntryOfTheSameVersionSharingAnIdentifier) {
  TempDir dir;
  const fs::path root = make_source(dir.path() / "lib" / "p", "2.0.0", "x");
  const LocalSrcProject project(root, "lib/p");
  struct Case {
    std::string what;
    std::string existing_version;
    std::vector<std::string> identifiers;
    std::size_t entries;
    std::vector<std::string> first_identifiers;
  };
  // In the first case A is shared, so only C is added, at the end: B, A and then C, without a
  // second A. An empty list shares nothing with any entry, so it adds one even though the versions
  // are equal.
  const Case cases[] = {
      {"same version, shared identifier", "2.0.0", {"A", "C"}, 1, {"B", "A", "C"}},
      {"other version", "2.0.1", {"A", "C"}, 2, {"B", "A"}},
      {"no identifiers", "2.0.0", {}, 2, {"B", "A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnvMetadata metadata;
    EnvProject existing = entry_of("B", c.existing_version, "lib/old");
    existing.identifiers.push_back("A");
    metadata.projects.push_back(existing);
    ASSERT_TRUE(env_entry_for_project(metadata, c.identifiers, project, false, false, std::nullopt).has_value());
    ASSERT_EQ(metadata.projects.size(), c.entries);
    EXPECT_EQ(metadata.projects[0].identifiers, c.first_identifiers);
    // Merging keeps the old path and does not take over the project's own `lib/p`.
    EXPECT_EQ(metadata.projects[0].path, "lib/old");
    // With two entries the last is the new one, at the project's version. With one it is the
    // merged entry, whose version has not changed.
    EXPECT_EQ(metadata.projects.back().version, c.entries == 2 ? "2.0.0" : c.existing_version);
  }
  EnvMetadata metadata;
  // No directory exists at this path, so reading the project fails, and no half-filled entry may
  // be added.
  auto missing = env_entry_for_project(metadata, {"A"}, LocalSrcProject(dir.path() / "absent", "lib/absent"), false,
                                       false, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "missing project info at `" + (dir.path() / "absent").string() + "`");
  EXPECT_TRUE(metadata.projects.empty());
}

// Each round starts with version 1.0.0 installed and tries one more install. Without options a
// held IRI is refused whatever the version. Allowing only overwriting accepts just the version
// already there, allowing only multiple accepts just a different one, and with both the same
// version is accepted.
TEST(InstallProject, OptionMatrix) {
  struct Case {
    std::string what;
    std::string iri;  // installed as version 1.0.0 of kIri beforehand
    std::string version;
    bool allow_overwrite;
    bool allow_multiple;
    std::string error;  // empty: installed
  };
  const std::string held = kIri;
  const Case cases[] = {
      {"new IRI, no options", "urn:kestro:other", "1.0.0", false, false, ""},
      {"held, no options", held, "1.0.0", false, false, "project with IRI `" + held + "` is already installed"},
      {"held, no options, other version", held, "2.0.0", false, false,
       "project with IRI `" + held + "` is already installed"},
      {"same version, only multiple", held, "1.0.0", false, true,
       "project with IRI `" + held + "` already has version `1.0.0` installed"},
      {"same version, only overwrite", held, "1.0.0", true, false, ""},
      {"other version, only overwrite", held, "2.0.0", true, false,
       "unknown version of project with IRI `" + held + "` is already installed"},
      {"other version, only multiple", held, "2.0.0", false, true, ""},
      {"both options", held, "1.0.0", true, true, ""},
      // Only the first identifier of an entry counts as held.
      {"second identifier only", "urn:kestro:alias", "1.0.0", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    LocalDirectoryEnv env = make_env(dir.path());
    ASSERT_TRUE(
        put_project(env, kIri, "1.0.0", std::nullopt, LocalSrcProject(make_source(dir.path() / "old", "1.0.0", "old")))
            .has_value());
    // Gives the entry a second identifier for the last case, which installs under it as though it
    // were not held.
    env.metadata.projects[0].identifiers.push_back("urn:kestro:alias");
    env.entries_changed();  // set by hand, around the writers
    ASSERT_TRUE(write_env_metadata(env).has_value());
    const std::string before = read_bytes(env.metadata_path());
    // Started after the setup, so messages from the first put are not counted.
    log::ScopedCapture capture;
    auto installed =
        install_project(c.iri, c.version, LocalSrcProject(make_source(dir.path() / "new", c.version, "new")),
                        std::nullopt, env, c.allow_overwrite, c.allow_multiple);
    const auto status = testing::messages_of(capture, {log::targets::kEnvInstallCommand});
    // An empty `error` marks a case that must succeed. Such a case logs exactly one status line,
    // ending in the IRI and version, while a refusal must come before that line and log nothing.
    if (c.error.empty()) {
      ASSERT_TRUE(installed.has_value()) << installed.error().message();
      ASSERT_EQ(status.size(), 1u);
      EXPECT_NE(status[0].find("Installing"), std::string::npos);
      EXPECT_TRUE(status[0].ends_with("`" + c.iri + "` " + c.version)) << status[0];
    } else {
      ASSERT_FALSE(installed.has_value());
      EXPECT_EQ(installed.error().message(), c.error);
      EXPECT_TRUE(status.empty());
      EXPECT_EQ(read_bytes(env.metadata_path()), before);
    }
  }
}

// The IRI has three entries here, two installed trees and one editable project outside the
// environment, next to an entry of another IRI that has to survive.
TEST(RemoveProject, RemovesEveryEntryOfTheIriWritingEnvTomlOnce) {
  TempDir dir;
  LocalDirectoryEnv env = make_env(dir.path());
  ASSERT_TRUE(
      put_project(env, kIri, "1.0.0", std::nullopt, LocalSrcProject(make_source(dir.path() / "a", "1.0.0", "a")))
          .has_value());
  ASSERT_TRUE(
      put_project(env, kIri, "2.0.0", std::nullopt, LocalSrcProject(make_source(dir.path() / "b", "2.0.0", "b")))
          .has_value());
  // Lies beside the environment and not in it. Removal drops its entry but must leave its files,
  // which belong to the user.
  const fs::path editable = make_source(dir.path() / "editable", "3.0.0", "mine");
  env.metadata.projects.push_back(entry_of(kIri, "3.0.0", "../editable", true));
  env.metadata.projects.push_back(entry_of("urn:kestro:other", "1", "lib/other"));
  write_text(env.environment_path / "lib" / "other" / "f", "other");
  ASSERT_TRUE(write_env_metadata(env).has_value());
  // Created after the setup has written `env.toml`, so only writes made by the removal are
  // counted.
  EnvTomlWrites writes(env.environment_path);
  auto removed = env.remove_project(kIri);
  ASSERT_TRUE(removed.has_value()) << removed.error().message();
  EXPECT_EQ(writes.count(), 1);
  const EnvMetadata disk = on_disk(env);
  ASSERT_EQ(disk.projects.size(), 1u);
  EXPECT_EQ(disk.projects[0].identifiers, std::vector<std::string>{"urn:kestro:other"});
  // Only `other` is left, so both installed trees are gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(env.environment_path / "lib"), {}), 1);
  EXPECT_EQ(read_bytes(editable / "w.sysml"), "mine");
  EXPECT_EQ(read_bytes(env.environment_path / "lib" / "other" / "f"), "other");
}

// `env.toml` is written before any tree is deleted: when it cannot be
// written, every tree and entry stays.
// A removed tree a thousand directories deep goes on a thread with a
// 256 KiB stack: emptying it costs no stack per level.
TEST(RemoveProject, DeepTreeOnASmallStack) {
  TempDir dir;
  LocalDirectoryEnv env = make_env(dir.path());
  env.metadata.projects.push_back(entry_of(kIri, "1", "lib/deep"));
  fs::path at = env.environment_path / "lib" / "deep";
  fs::create_directories(at);
  // Each level adds two characters to the path, about 2000 in all, which stays below Linux's path
  // limit of 4096, so the full path can be passed to `mkdir` every time.
  for (int i = 0; i < 1000; ++i) {
    at /= "d";
    ASSERT_EQ(::mkdir(at.c_str(), 0777), 0);
  }
  write_text(at / "f", "deep");
  ASSERT_TRUE(write_env_metadata(env).has_value());
  // 256 KiB shared among a thousand levels is about 262 bytes each, too little for a function that
  // calls itself once per directory.
  on_small_stack(256 * 1024, [&] {
    auto removed = env.remove_project(kIri);
    EXPECT_TRUE(removed.has_value()) << removed.error().message();
  });
  EXPECT_FALSE(fs::exists(env.environment_path / "lib" / "deep"));
}

TEST(RemoveProject, FailedWriteOfEnvTomlDeletesNothing) {
  TempDir dir;
  LocalDirectoryEnv env = make_env(dir.path());
  ASSERT_TRUE(
      put_project(env, kIri, "1.0.0", std::nullopt, LocalSrcProject(make_source(dir.path() / "a", "1.0.0", "a")))
          .has_value());
  const fs::path tree = env.environment_path / env.metadata.projects[0].path;
  const std::string before = read_bytes(env.metadata_path());
  // The limit of 16 bytes is smaller than the file, so writing `env.toml` fails. Deleting files is
  // not held back by it, so a removal in the wrong order would show as a missing tree.
  auto removed = with_file_size_limit(16, [&] { return env.remove_project(kIri); });
  ASSERT_FALSE(removed.has_value());
  EXPECT_TRUE(removed.error().message().starts_with("failed to write file")) << removed.error().message();
  // The entry is back in memory after the failure, so the environment object can go on being used.
  EXPECT_EQ(env.metadata.projects.size(), 1u);
  EXPECT_EQ(read_bytes(env.metadata_path()), before);
  EXPECT_EQ(read_bytes(tree / "w.sysml"), "a");
}

// Removal fills a gap with the last entry instead of shifting the rest. With A, B, C and D,
// removing A puts D first, giving positions 3, 1, 2. With A, X, A, Y, Z the later A goes first and
// Z takes its place, then Y takes the place of the first A, giving 3, 1, 4. Removing in the other
// order would give 4, 1, 3.
TEST(RemoveProject, EntryOrderAfterRemoval) {
  struct Case {
    std::string what;
    std::vector<std::string> iris;  // one entry each, version "1", path lib/<index>
    std::optional<std::string> version;
    std::vector<std::size_t> left;  // original positions, in their new order
  };
  const Case cases[] = {
      {"one version from the front", {"A", "B", "C", "D"}, "1", {3, 1, 2}},
      {"all versions", {"A", "X", "A", "Y", "Z"}, std::nullopt, {3, 1, 4}},
      {"the last entry", {"B", "C", "A"}, "1", {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    LocalDirectoryEnv env = make_env(dir.path());
    for (std::size_t i = 0; i < c.iris.size(); ++i)
      env.metadata.projects.push_back(entry_of(c.iris[i], "1", "lib/" + std::to_string(i)));
    // Copied before the call, because `left` holds positions in the list as it was then.
    const std::vector<EnvProject> original = env.metadata.projects;
    ASSERT_TRUE(do_env_uninstall("A", c.version, env).has_value());
    std::vector<EnvProject> expected;
    for (std::size_t at : c.left) expected.push_back(original[at]);
    EXPECT_EQ(on_disk(env).projects, expected);
  }
}

TEST(RemoveProject, RefusalsAndProtectedTrees) {
  TempDir dir;
  LocalDirectoryEnv env = make_env(dir.path());
  const fs::path lib = env.environment_path / "lib";
  write_text(lib / "kept" / "f", "kept");
  // The path `lib/.` is a second spelling of `lib`, so protection cannot rest on comparing the
  // text alone. The last two entries share an IRI, and only the second of them is a workspace
  // project.
  env.metadata.projects = {entry_of("urn:kestro:root", "1", ""), entry_of("urn:kestro:lib", "1", "lib/."),
                           entry_of("urn:kestro:ws", "1", "lib/kept"),
                           entry_of("urn:kestro:ws", "2", "lib/ws", false, true)};
  ASSERT_TRUE(write_env_metadata(env).has_value());
  const std::string before = read_bytes(env.metadata_path());

  auto missing = env.remove_project("urn:kestro:absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "project `urn:kestro:absent` not found in env");
  // The IRI exists but not at this version. The message is the same as for an unknown IRI and does
  // not name the version.
  auto missing_version = env.remove_project_version("urn:kestro:root", "9");
  ASSERT_FALSE(missing_version.has_value());
  EXPECT_EQ(missing_version.error().message(), "project `urn:kestro:root` not found in env");
  // The workspace entry refuses the whole request: the other entry of the
  // IRI keeps its tree too.
  auto workspace = env.remove_project("urn:kestro:ws");
  ASSERT_FALSE(workspace.has_value());
  EXPECT_EQ(workspace.error().message(),
            "refusing to remove project `urn:kestro:ws` (2) in env: it is a workspace project");
  // Three refused requests in a row have left the file exactly as it was.
  EXPECT_EQ(read_bytes(env.metadata_path()), before);
  EXPECT_EQ(read_bytes(lib / "kept" / "f"), "kept");

  // Entries naming the environment itself or `lib` go, their files stay.
  ASSERT_TRUE(env.remove_project("urn:kestro:root").has_value());
  ASSERT_TRUE(env.remove_project("urn:kestro:lib").has_value());
  EXPECT_TRUE(fs::exists(env.metadata_path()));
  EXPECT_EQ(read_bytes(lib / "kept" / "f"), "kept");
  // Four entries less the two just removed. The pair refused above is still listed.
  EXPECT_EQ(on_disk(env).projects.size(), 2u);
}

// A link inside an installed tree that leads outside the environment is
// removed as a link; what it leads to stays.
TEST(RemoveProject, LinkToOutsideIsRemovedWithoutTouchingItsTarget) {
  TempDir dir;
  LocalDirectoryEnv env = make_env(dir.path());
  ASSERT_TRUE(
      put_project(env, kIri, "1.0.0", std::nullopt, LocalSrcProject(make_source(dir.path() / "a", "1.0.0", "a")))
          .has_value());
  const fs::path outside = dir.path() / "outside";
  write_text(outside / "precious", "keep");
  const fs::path tree = env.environment_path / env.metadata.projects[0].path;
  // A removal that followed this link would delete `precious`, which the environment does not own.
  fs::create_directory_symlink(outside, tree / "link");
  ASSERT_TRUE(env.remove_project(kIri).has_value());
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(read_bytes(outside / "precious"), "keep");

  // A link standing in place of an entry's whole tree.
  fs::create_directory_symlink(outside, env.environment_path / "lib" / "linked");
  env.metadata.projects.push_back(entry_of(kIri, "1", "lib/linked"));
  ASSERT_TRUE(env.remove_project(kIri).has_value());
  // Asks about the link itself. `exists` would follow it to the target, so it would answer for the
  // wrong thing.
  EXPECT_FALSE(fs::is_symlink(env.environment_path / "lib" / "linked"));
  EXPECT_EQ(read_bytes(outside / "precious"), "keep");
}

// Every lookup of an environment reads its one index, built at the first
// and kept by the writers: a lookup taken before the writes, and each one
// after them, sees every install and removal, in single writes and in a
// batch; each version found opens the tree installed for it.
TEST(EnvIndex, OneIndexSeesEveryInstallAndRemoval) {
  constexpr char kOther[] = "urn:kestro:other";
  // In a batch the writes of `env.toml` are put off, so the index has to be kept up to date by the
  // changes themselves and not by saving. Both rounds run the same steps except for the failed
  // write, which needs a write to happen at once.
  for (const bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "in a batch" : "single writes");
    TempDir dir;
    LocalDirectoryEnv env = make_env(dir.path());
    // Taken while the environment is empty and kept to the end, so it shows whether a lookup taken
    // early goes stale.
    const EnvLookup held(env);
    // Optional so that only the second round has a batch. It is declared after `env` and therefore
    // ends before it.
    std::optional<EnvBatch> batch;
    if (batched) batch.emplace(env);
    int sources = 0;
    const auto put = [&](std::string_view iri, const std::string& version) {
      // Every install gets a source directory of its own, and the file holds the IRI and the
      // version, so a tree opened later shows which install it came from.
      const fs::path source =
          make_source(dir.path() / fmt::format("src{}", ++sources), version, fmt::format("{} {}", iri, version));
      auto installed = put_project(env, std::string(iri), version, std::nullopt, LocalSrcProject(source));
      ASSERT_TRUE(installed.has_value()) << installed.error().message();
    };
    const auto sees = [&](std::string_view step, const std::vector<std::string>& versions, bool other) {
      SCOPED_TRACE(step);
      // Compares addresses, not contents: a new lookup must reach the very same index and not an
      // equal one built again.
      EXPECT_EQ(&*EnvLookup(env), &*held);
      EXPECT_EQ(held->versions(env.entries(), kIri), versions);
      EXPECT_EQ(env.versions(kIri), versions);
      EXPECT_EQ(env.lists_first(kIri), !versions.empty());
      // The projects come back in the order of the versions asked for, which is why both lists can
      // be walked with one position below.
      auto found = env.projects(kIri, versions);
      ASSERT_TRUE(found.has_value());
      for (std::size_t i = 0; i < versions.size(); ++i)
        EXPECT_EQ(read_bytes((*found)[i].project_path / "w.sysml"), fmt::format("{} {}", kIri, versions[i]));
      EXPECT_EQ(env.versions(kOther), other ? std::vector<std::string>{"1.0.0"} : std::vector<std::string>{});
    };
    sees("nothing installed", {}, false);
    put(kIri, "1.0.0");
    sees("one installed", {"1.0.0"}, false);
    put(kIri, "2.0.0");
    put(kOther, "1.0.0");
    sees("three installed", {"1.0.0", "2.0.0"}, true);
    // Removing the first of three entries moves the last one, the other IRI's, into its position.
    // An index that still held the old positions would miss it or find the wrong entry.
    ASSERT_TRUE(env.remove_project_version(kIri, "1.0.0").has_value());
    sees("the first removed, the last in its place", {"2.0.0"}, true);
    if (!batched) {
      // A removal whose `env.toml` cannot be written puts every entry back.
      ASSERT_FALSE(with_file_size_limit(16, [&] { return env.remove_project(kOther); }).has_value());
      sees("a removal undone", {"2.0.0"}, true);
    }
    ASSERT_TRUE(env.remove_project(kOther).has_value());
    put(kIri, "1.0.0");
    // Versions are listed in the order of the entries and not sorted, so 2.0.0 comes before the
    // 1.0.0 installed after it.
    sees("the other removed, the first installed again", {"2.0.0", "1.0.0"}, false);
    // Brings the batch's changes to disk, so the comparison that follows holds in both rounds.
    ASSERT_TRUE(flush_env_metadata(env).has_value());
    EXPECT_EQ(on_disk(env), env.metadata);
  }
}

// A creation that fails part-way (the disk full while `env.toml` is
// written) leaves nothing behind, so the next creation succeeds.
TEST(EnvMaintenance, FailedCreationLeavesNothingInTheWay) {
  TempDir dir;
  const fs::path path = dir.path() / ".kestro";
  // Checks the premise of the test: if an empty environment took one byte or less, the limit below
  // would not make the write fail.
  ASSERT_GT(serialize_env_metadata(EnvMetadata{}).size(), 1u);
  auto failed = with_file_size_limit(1, [&] { return do_env_local_dir(path); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().starts_with("environment write error: ")) << failed.error().message();
  // Asks without following links, so a dangling link left at the path would be noticed too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  // The parent must be empty as well, which also rules out a temporary file or directory beside
  // the path.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
  auto created = do_env_local_dir(path);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_EQ(read_bytes(created->metadata_path()), serialize_env_metadata(EnvMetadata{}));
}

// A staging directory a killed install left in the environment is swept;
// the environment's lock file and other names are not.
TEST(EnvMaintenance, LeftoverStagingIsSwept) {
  TempDir dir;
  LocalDirectoryEnv env = make_env(dir.path());
  write_text(env.environment_path / ".kestro-staging-0a1b2c" / "tree-0" / "f", "staged");
  write_text(env.environment_path / ".kestro-env.lock", "");
  // The prefix alone does not make a name a staging directory. This one has it too, but its ending
  // is not of the kind that is swept.
  write_text(env.environment_path / ".kestro-staging-other" / "f", "not ours");
  remove_env_leftovers(env);
  EXPECT_FALSE(fs::exists(env.environment_path / ".kestro-staging-0a1b2c"));
  EXPECT_TRUE(fs::exists(env.environment_path / ".kestro-env.lock"));
  EXPECT_EQ(read_bytes(env.environment_path / ".kestro-staging-other" / "f"), "not ours");
}

TEST(EnvMaintenance, CreateAndList) {
  TempDir dir;
  write_text(dir.path() / "file", "x");
  // Anything already at the path is refused, a regular file as much as an environment.
  auto refused = do_env_local_dir(dir.path() / "file");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "refusing to overwrite `" + (dir.path() / "file").string() + "`");
  // Only the last directory of the path is created, so a missing parent is an error and is not
  // filled in.
  auto no_parent = do_env_local_dir(dir.path() / "absent" / ".kestro");
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_TRUE(no_parent.error().message().starts_with("environment write error: failed to create directory"));

  LocalDirectoryEnv env = make_env(dir.path());
  EXPECT_EQ(read_bytes(env.metadata_path()), serialize_env_metadata(EnvMetadata{}));
  env.metadata.projects = {entry_of("A", "1.0", "lib/a1"), entry_of("B", "2.0", "lib/b"),
                           entry_of("A", "0.5", "lib/a0")};
  // Gives the B entry a second identifier, so it has to be listed under both names.
  env.metadata.projects[1].identifiers.push_back("A");
  env.entries_changed();  // set by hand, around the writers
  // Lines are grouped by identifier, and inside a group they follow the order of the entries, so
  // 0.5 comes after 2.0 and is not sorted.
  EXPECT_EQ(env_list_text(env), "`A` 1.0\n`A` 2.0\n`A` 0.5\n`B` 2.0\n");
  // A password in an IRI is never listed, even one that keeps the IRI from
  // parsing as a URL; `@` in an IRI without an authority is no userinfo.
  env.metadata.projects = {entry_of("https://u:pw@h/c", "1.0", "lib/c"), entry_of("HTTP://u:p/w#d@h/d", "1.0", "lib/d"),
                           entry_of("urn:x:u@h", "1.0", "lib/e")};
  env.entries_changed();
  // In the second IRI the part before `@` contains `/` and `#`, where a URL parser would end the
  // host part, and yet everything from `://` up to the `@` is replaced. The third has no `//`, so
  // it is printed unchanged.
  EXPECT_EQ(env_list_text(env), "`https://<redacted>@h/c` 1.0\n`HTTP://<redacted>@h/d` 1.0\n`urn:x:u@h` 1.0\n");
}

}  // namespace
}  // namespace kestro::env::env_install_test
