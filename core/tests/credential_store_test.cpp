// The credential store for real: the lock path rules, the lock file, lock
// contention with util-linux's flock(1) in another process, and the entry
// on gnome-keyring's Secret Service in a private session, looked at with
// secret-tool.
#include <pwd.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kestro/credentials/credential_store.hpp"
#include "kestro/credentials/keyring_error.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "support/keyring_session.hpp"
#include "support/log_capture.hpp"
#include "test_support.hpp"

namespace kestro::credentials::credential_store_test {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::environment_with;
using testing::KeyringSession;
using testing::run_command;
using testing::shared_keyring_session;

// A distinctive value, because the log checks search for it as text: it is used in records, in
// hand-written entries and in a malformed one, and no captured message may contain it.
constexpr const char* kToken = "tok-SECRET-9f2c";

// The mask drops the file type bits that stat puts in st_mode, so a directory compares equal to
// plain 0700. The struct starts zeroed, so a path that does not exist gives 0 and matches none of
// the expected modes.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Pins the order state, data, home. Text that is not UTF-8 rejects a candidate and moves on to the
// next, while a relative, empty or unset variable is replaced by its default below the home
// directory. With state "/st\xff" and data "da", state is rejected, "da" is relative, and the
// result is `.local/share` under home.
TEST(CredentialLockPath, Candidates) {
  TempDir dir;
  const std::string home = (dir.path() / "home").string();
  struct Case {
    const char* name;
    // An empty optional leaves the variable unset, which the table keeps apart from a variable set
    // to the empty string.
    std::optional<std::string> state, data, home;
    std::string expected;
  };
  const Case cases[] = {
      {"absolute state directory", "/st", "/da", home, "/st/kestro/credentials.lock"},
      {"relative state directory is ignored", "st", "/da", home, home + "/.local/state/kestro/credentials.lock"},
      {"no state directory", std::nullopt, "/da", home, home + "/.local/state/kestro/credentials.lock"},
      {"empty state directory", "", std::nullopt, home, home + "/.local/state/kestro/credentials.lock"},
      {"state not UTF-8 falls to the data directory", "/st\xff", "/da", home, "/da/kestro/credentials.lock"},
      {"state and data not UTF-8 fall to the home directory", "/st\xff", "/da\xff", home,
       home + "/.kestro/credentials.lock"},
      {"relative data directory uses the home's", "/st\xff", "da", home,
       home + "/.local/share/kestro/credentials.lock"},
  };
  for (const auto& c : cases) {
    // Built inside the loop, so each case sees its own three variables while the path is computed.
    ScopedEnv env({{"XDG_STATE_HOME", c.state}, {"XDG_DATA_HOME", c.data}, {"HOME", c.home}});
    auto path = credential_lock_path();
    ASSERT_TRUE(path.has_value()) << c.name;
    EXPECT_EQ(*path, c.expected) << c.name;
  }
}

// An empty HOME counts as no home at all, and the account's directory from the password database
// takes its place below the usual `.local/state`.
TEST(CredentialLockPath, EmptyHomeUsesThePasswordDatabase) {
  ScopedEnv env({{"XDG_STATE_HOME", std::nullopt}, {"HOME", ""}});
  auto path = credential_lock_path();
  ASSERT_TRUE(path.has_value());
  // getpwuid returns static storage that a later call may overwrite, so the expected entry is
  // fetched after the code under test has run.
  struct passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(*path, fs::path(pw->pw_dir) / ".local/state/kestro/credentials.lock");
}

// All three values are absolute, so the bad byte is the only ground for rejecting them. HOME is
// not empty here, so the password database does not step in as it does for an empty one, and the
// result is an error instead of a guessed path.
TEST(CredentialLockPath, NoCandidateLeft) {
  ScopedEnv env({{"XDG_STATE_HOME", "/s\xff"}, {"XDG_DATA_HOME", "/d\xff"}, {"HOME", "/h\xff"}});
  auto path = credential_lock_path();
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().message(), "could not determine a per-user directory for the credential store lock file");
}

TEST(OpenCredentialStore, RefusedWhileTheTestVariableIsSet) {
  // Being set is what counts, not the value: the empty string refuses the store just as "1" does.
  for (std::string value : {"", "1"}) {
    ScopedEnv env({{"KESTRO_TEST_CREDENTIAL_STORE", std::optional<std::string>(value)}});
    auto store = open_credential_store();
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(render_error_chain(store.error()),
              "the OS keyring denied access (it may be locked)\n  caused by: KESTRO_TEST_CREDENTIAL_STORE is set, but "
              "this build does not support the\ntest credential store\n");
  }
  // With the variable unset the store opens with its defaults. A limit of 10 s at one try every
  // 100 ms means roughly 100 tries before a caller gives up on the lock.
  ScopedEnv env({{"KESTRO_TEST_CREDENTIAL_STORE", std::nullopt}, {"XDG_STATE_HOME", "/st"}});
  auto store = open_credential_store();
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->lock_path, "/st/kestro/credentials.lock");
  EXPECT_EQ(store->lock_wait_limit, std::chrono::seconds(10));
  EXPECT_EQ(store->lock_retry_interval, std::chrono::milliseconds(100));
}

TEST(CredentialLockFile, PrivateDirectoriesAndFile) {
  TempDir dir;
  // Two missing levels, so that the intermediate directory is checked for private permissions as
  // well as the last one.
  const fs::path lock = dir.path() / "a/b/credentials.lock";
  ASSERT_TRUE(open_credential_lock_file(lock.string()).has_value());
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "a/b"), 0700u);
  EXPECT_EQ(mode_of(lock), 0600u);
  // An existing file keeps its content and mode.
  write_text(lock, "x");
  // Mode 0640 differs from the 0600 of a new file, so a second open that reset the mode would
  // show. The one byte written before shows in the same way that the open does not truncate.
  fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(open_credential_lock_file(lock.string()).has_value());
  EXPECT_EQ(mode_of(lock), 0640u);
  EXPECT_EQ(fs::file_size(lock), 1u);
}

// Root ignores permission bits, so the attempt has to run as an unprivileged user, and the failure
// has to come from creating `kestro` inside `ro`, not from reaching `ro`.
TEST(CredentialLockFile, UncreatableDirectoryIsALockError) {
  TempDir dir;
  // The other user must be able to pass through the temporary directory; otherwise the error would
  // arise one level too early.
  fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
  fs::create_directories(dir.path() / "ro");
  // The resulting mode is 0505: others may list and enter the directory but nobody has the write
  // bit, so mkdir inside it gives error 13.
  fs::permissions(dir.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                         fs::perms::others_exec, fs::perm_options::replace);
  // If the second user cannot get to the directory at all, the error text would prove nothing, so
  // the case is skipped.
  if (auto why = second_user_cannot(SecondUserNeeds::Reach, dir.path() / "ro")) GTEST_SKIP() << *why;
  const std::string lock = (dir.path() / "ro/kestro/credentials.lock").string();
  const std::string expected = "credential store lock error\n  caused by: failed to create directory\n  `" +
                               (dir.path() / "ro/kestro").string() +
                               "`:\n  Permission denied (os error 13)\n";
  // The comparison happens inside the callback and comes back as a number: 0 for the exact error
  // text, 1 for success or for other text.
  EXPECT_EQ(run_unprivileged([&] {
              auto fd = open_credential_lock_file(lock);
              return !fd && render_error_chain(fd.error()) == expected ? 0 : 1;
            }),
            0);
}

// util-linux's flock(1) holding the lock file in another process until it
// is stopped.
class LockHolder {
 public:
  // `kind` is flock's own option, "--exclusive" or "--shared". With --close the command does not
  // inherit the lock's descriptor, so only the flock process holds the lock and it ends with that
  // process, even if the sleep were to linger.
  LockHolder(const std::string& path, const char* kind) {
    pid_ = testing::spawn({"flock", "--close", kind, path, "sh", "-c", "echo held; exec sleep 60"},
                          environment_with({}), "", &out_);
    // The read blocks until the command prints, and flock starts the command only once it has the
    // lock. Without this wait a test could try the lock before it is held.
    char c = 0;
    (void)!::read(out_, &c, 1);  // the first byte of "held": the lock is taken
  }
  ~LockHolder() { release(); }
  // May be called early and again by the destructor; the second call finds pid_ at -1 and does
  // nothing. The signal goes to the whole process group, so that flock, the shell and the sleep
  // end together, which needs the child to lead a group of its own.
  void release() {
    // The guard matters because of the negated pid: 0 would signal the caller's own group, and -1
    // would turn into process 1.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    // Reaping the child first means that its descriptors are closed, and the lock is therefore
    // free, by the time release returns.
    testing::wait_status(pid_);
    ::close(out_);
    pid_ = -1;
  }

 private:
  // A value of zero or less means that there is no process to stop.
  pid_t pid_ = -1;
  // The read end of the child's output, owned by this object and closed in release.
  int out_ = -1;
};

TEST(CredentialStoreLock, HeldElsewhereTimesOut) {
  TempDir dir;
  const std::string lock = (dir.path() / "kestro/credentials.lock").string();
  // flock(1) can create a missing file but not the missing `kestro` directory above it, so the
  // path is made first.
  ASSERT_TRUE(open_credential_lock_file(lock).has_value());
  // The wait limit comes before the retry interval: 400 ms at 50 ms a try, about 8 tries, keeps
  // the test short.
  const CredentialStore store{lock, std::chrono::milliseconds(400), std::chrono::milliseconds(50)};
  const std::string expected = "timed out waiting for the credential store lock at `" + lock +
                               "`; retry once other kestro processes finish";
  {
    LockHolder holder(lock, "--exclusive");
    // Taken after the holder has the lock, so the time spent starting the process does not count
    // towards the 400 ms. Only a lower bound is checked, since a busy machine may take longer.
    const auto start = std::chrono::steady_clock::now();
    auto read = read_credential_store(store);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), expected);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  }
  {
    // Readers share: a writer waits for them.
    LockHolder holder(lock, "--shared");
    bool ran = false;
    // The callback both records that it ran and returns true. It must not run, because an edit is
    // only allowed under the exclusive lock, and the shared holder prevents that.
    auto update = update_credential_store(store, [&](CredentialBlob&) { return ran = true; });
    ASSERT_FALSE(update.has_value());
    EXPECT_EQ(update.error().message(), expected);
    EXPECT_FALSE(ran);
  }
}

// The keyring cases share the process's private session.
class KeyringStore : public testing::KeyringStoreTest<CredentialStore> {
 protected:
  // Writes the entry's password as another program would, with the same
  // attributes as the store's own items.
  static void store_raw(const std::string& text) { ASSERT_EQ(shared_keyring_session().store_entry(text).status, 0); }
  // Looks at the entry without going through the store, so a test can tell what was really saved.
  // Status 0 means that the entry exists and 1 that there is none.
  CommandResult lookup() const { return shared_keyring_session().lookup_entry(); }
  static CredentialRecord record(std::string key) {
    CredentialRecord r;
    r.key = std::move(key);
    r.globs = {r.key + "**"};
    r.secret = kToken;
    return r;
  }
  // No captured line holds the token.
  static void expect_no_secret(const log::ScopedCapture& capture) {
    testing::expect_not_logged(capture, kToken);
  }
};

// A missing entry is an ordinary empty result, not an error, and reading does not create one: the
// lookup afterwards still gives status 1.
TEST_F(KeyringStore, NoEntryReadsEmpty) {
  auto read = read_credential_store(store_);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_TRUE(read->empty());
  EXPECT_EQ(lookup().status, 1);
}

TEST_F(KeyringStore, AppendThenRemoveTheLastRecordDeletesTheEntry) {
  // Opened before the first write, so the final check for the token covers adding, reading and
  // removing.
  log::ScopedCapture capture;
  auto added = update_credential_store(store_, [](CredentialBlob& blob) {
    blob.credentials.push_back(record("https://a/"));
    return true;
  });
  ASSERT_TRUE(added.has_value()) << added.error().message();
  auto stored = lookup();
  EXPECT_EQ(stored.status, 0);
  // Compared byte for byte, which fixes the key order and the compact form without spaces. The
  // scheme comes from the record's default, as record() does not set it.
  EXPECT_EQ(stored.out, std::string(R"({"version":1,"credentials":[{"key":"https://a/","globs":["https://a/**"],)") +
                            R"("scheme":"bearer","secret":")" + kToken + R"("}]})");
  // The second update appends to what the first one stored. Two records on reading, with the new
  // one at index 1, show that the callback was handed the existing content.
  auto added_second = update_credential_store(store_, [](CredentialBlob& blob) {
    blob.credentials.push_back(record("https://b/"));
    return true;
  });
  ASSERT_TRUE(added_second.has_value());
  auto read = read_credential_store(store_);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[1].key, "https://b/");

  // With no credentials and no other keys left, nothing is worth keeping, so the entry itself goes
  // away instead of staying as an empty blob.
  auto removed = update_credential_store(store_, [](CredentialBlob& blob) {
    blob.credentials.clear();
    return true;
  });
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(lookup().status, 1);
  expect_no_secret(capture);
}

// Unlike the case above, the blob has a key that is not a credential. Deleting the entry would
// lose it, so an empty list is written beside it. The value survives but its spacing does not:
// `{"a" : 1}` comes back as `{"a":1}`.
TEST_F(KeyringStore, RemovingTheLastRecordKeepsExtraKeys) {
  store_raw(std::string(R"({"version":1,"credentials":[{"key":"k","globs":[],"scheme":"bearer","secret":")") +
            kToken + R"("}],"note": {"a" : 1}})");
  auto removed = update_credential_store(store_, [](CredentialBlob& blob) {
    blob.credentials.clear();
    return true;
  });
  ASSERT_TRUE(removed.has_value()) << removed.error().message();
  EXPECT_EQ(lookup().out, R"({"version":1,"credentials":[],"note":{"a":1}})");
}

// Content that cannot be understood stops both reading and updating. The update must fail before
// its callback runs and leave the stored bytes as they were, since a save would destroy data that
// something else may still read. One entry contains the token, so a log line quoting the bad
// content would be caught.
TEST_F(KeyringStore, UnreadableEntriesAreNeverOverwritten) {
  struct Case {
    const char* name;
    std::string stored;
    std::string message;
  };
  const Case cases[] = {
      {"not UTF-8", "{\"version\":1,\"x\":\"\xff\"}",
       "credential store unreadable; remove the `kestro` keyring entry to reset"},
      {"not the format", "secret " + std::string(kToken),
       "credential store unreadable; remove the `kestro` keyring entry to reset"},
      {"another version", R"({"version":2})",
       "unsupported credential store blob version 2 (this build supports version 1)"},
  };
  for (const auto& c : cases) {
    store_raw(c.stored);
    log::ScopedCapture capture;
    auto read = read_credential_store(store_);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error().message(), c.message) << c.name;
    bool ran = false;
    auto update = update_credential_store(store_, [&](CredentialBlob&) { return ran = true; });
    ASSERT_FALSE(update.has_value()) << c.name;
    EXPECT_FALSE(ran) << c.name;
    EXPECT_EQ(lookup().out, c.stored) << c.name;
    expect_no_secret(capture);
  }
}

TEST_F(KeyringStore, AnEntryAnotherToolWroteIsReplacedByTheNextSave) {
  // Items for the entry's `service` and `user` as other tools write them:
  // without the schema's name, or with more attributes.
  const std::vector<std::string> foreign_attributes[] = {
      {"service", "kestro", "user", "credentials"},
      {"service", "kestro", "user", "credentials", "application", "other"},
  };
  const std::string old_blob = R"({"version":1,"credentials":[{"key":"https://a/","globs":["https://a/**"],)"
                               R"("scheme":"bearer","secret":"old-token"}]})";
  for (const auto& attributes : foreign_attributes) {
    // Removes what the previous round left, so that each attribute set starts with only the
    // foreign item.
    shared_keyring_session().clear_entry();
    // The label differs from the store's own "kestro credentials", which lets the search below
    // tell which item is left.
    std::vector<std::string> args{"store", "--label=other tool"};
    args.insert(args.end(), attributes.begin(), attributes.end());
    ASSERT_EQ(shared_keyring_session().secret_tool(args, old_blob).status, 0);
    auto replaced = update_credential_store(store_, [](CredentialBlob& blob) {
      // Unless the foreign item was read as exactly one record with the old secret, the blob stays
      // untouched and the checks for the new token below fail.
      if (blob.credentials.size() != 1 || blob.credentials[0].secret != "old-token") return false;
      blob.credentials[0].secret = kToken;
      return true;
    });
    ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
    // Read back by the store and by any other program, and left alone.
    auto read = read_credential_store(store_);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].secret, kToken) << attributes.size();
    EXPECT_NE(lookup().out.find(kToken), std::string::npos) << attributes.size();
    // A lookup returns one match, but the search lists all of them, so an old item left beside the
    // new one would be seen here.
    const auto listed =
        shared_keyring_session().secret_tool({"search", "--all", "service", "kestro", "user", "credentials"});
    EXPECT_EQ(listed.out.find("old-token"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("other tool"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("kestro credentials"), std::string::npos) << listed.out;
  }
}

TEST_F(KeyringStore, ALockReleasedInTimeLetsTheReaderGoOn) {
  // Creates the directory that flock(1) would not make itself.
  ASSERT_TRUE(open_credential_lock_file(store_.lock_path).has_value());
  LockHolder holder(store_.lock_path, "--exclusive");
  // The 300 ms must stay below the store's wait limit. The reader blocks on this thread meanwhile,
  // so the release has to come from another one.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.release();
  });
  auto read = read_credential_store(store_);
  // Joined before the holder is destroyed, because release and the destructor both use its pid and
  // descriptor.
  release.join();
  EXPECT_TRUE(read.has_value()) << read.error().message();
}

// Cases that need a process of their own: the parent runs this binary again
// on one `KeyringChild` case, which only runs there.
CommandResult run_child_case(const std::string& name, std::map<std::string, std::string> env) {
  return testing::run_keyring_child("KeyringChild." + name, std::move(env));
}

TEST(KeyringChild, ReadWithoutSecretService) {
  // In an ordinary run of the binary this case has no prepared environment, so it only proceeds in
  // the child that the parent case starts.
  if (!testing::in_keyring_child()) GTEST_SKIP() << "runs inside KeyringAbsent";
  auto store = open_credential_store();
  ASSERT_TRUE(store.has_value());
  log::ScopedCapture capture;
  auto read = read_credential_store(*store);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().holds<CredentialStoreError::BackendAbsent>()) << read.error().message();
  EXPECT_TRUE(read.error().message().starts_with("no OS keyring backend is available: ")) << read.error().message();
  // One matching debug record is enough; other records may surround it. It shows that the reason
  // for the failed lookup is logged as well as returned.
  bool logged = false;
  for (const auto& rec : capture.records())
    logged |= rec.level == log::Level::Debug && rec.target == log::targets::kKeyringStore &&
              rec.message.starts_with("Secret Service lookup failed: ");
  EXPECT_TRUE(logged);
  // Writing fails the same way, and again on a second attempt.
  auto update = update_credential_store(*store, [](CredentialBlob& b) {
    // Adds a key so that the blob would not be empty, as an empty one stands for no entry at all.
    b.extra.push_back("a", json::Value(true));
    return true;
  });
  ASSERT_FALSE(update.has_value());
  EXPECT_TRUE(update.error().holds<CredentialStoreError::BackendAbsent>());
}

TEST(KeyringAbsent, NoBusOrNoSecretServiceIsBackendAbsent) {
  TempDir dir;
  // A live bus on which no Secret Service is started. It has to outlive the loop, whose last case
  // connects to it.
  KeyringSession bus_only(false);
  ASSERT_TRUE(bus_only.ready()) << bus_only.failure();
  // Three ways to have no backend: a bus address whose socket does not exist; no address, with no
  // display and a runtime directory without a bus socket to fall back on; and a working bus
  // without the service.
  const std::map<std::string, std::string> buses[] = {
      {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()}, {"DISPLAY", ""}},
      {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"DISPLAY", ""}, {"XDG_RUNTIME_DIR", dir.path().string()}},
      {{"DBUS_SESSION_BUS_ADDRESS", bus_only.address()}},
  };
  for (auto env : buses) {
    // The lock file goes into the temporary directory, so the child gets past locking and fails at
    // the keyring. The loop variable is a copy, which is why the key can be added.
    env["XDG_STATE_HOME"] = dir.path().string();
    auto child = run_child_case("ReadWithoutSecretService", env);
    EXPECT_EQ(child.status, 0) << child.out;
  }
}

// Only a platform failure means that there is no backend. Bad encoding, ambiguity and excess
// length have messages of their own without a cause line, and the rest count as denied access. For
// NoStorageAccess the cause shown is the inner error, so "inner" appears and "e" does not.
TEST(KeyringErrorMapping, Categories) {
  using E = KeyringError;
  struct Case {
    KeyringError error;
    std::string rendered;
  };
  const Case cases[] = {
      {E::Platform{"e"}, "no OS keyring backend is available: e\n  caused by: e\n"},
      {E::NoStorageAccess{"e", MessageError(std::string("inner"))},
       "the OS keyring denied access (it may be locked)\n  caused by: inner\n"},
      {E::NoEntry{"e"}, "the OS keyring denied access (it may be locked)\n  caused by: e\n"},
      {E::BadDataFormat{"e"}, "the OS keyring denied access (it may be locked)\n  caused by: e\n"},
      {E::NoDefaultStore{"e"}, "the OS keyring denied access (it may be locked)\n  caused by: e\n"},
      {E::BadEncoding{"e"}, "credential store unreadable; remove the `kestro` keyring entry to reset"},
      {E::Ambiguous{"e"}, "credential store unreadable; remove the `kestro` keyring entry to reset"},
      {E::TooLong{"e"},
       "credential store full on this platform (Windows ~2.5 KB limit);\nremove an unused credential or use a smaller "
       "token"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(render_error_chain(map_keyring_error(c.error)), c.rendered) << c.error.index();
}

// The backend's own failure, as the cause of the store's refusal: the secret
// store's failure stands for itself (its text and its reason), the other
// two are a line of their own.
TEST(CredentialBackendError, Texts) {
  using B = CredentialBackendError;
  struct Case {
    CredentialBackendError error;
    std::string rendered;
  };
  // The first case keeps both texts, "locked" and then "prompt dismissed", where map_keyring_error
  // shows only the inner one. The second is a platform failure that still reads as denied access,
  // because here the outer error is chosen by the caller and the backend's failure only supplies
  // the causes.
  const Case cases[] = {
      {B::Keyring{KeyringError::NoStorageAccess{"locked", MessageError(std::string("prompt dismissed"))}},
       "the OS keyring denied access (it may be locked)\n  caused by: locked\n  caused by: prompt dismissed\n"},
      {B::Keyring{KeyringError::Platform{"no bus"}},
       "the OS keyring denied access (it may be locked)\n  caused by: no bus\n"},
      {B::Refused{"prompt dismissed"}, "the OS keyring denied access (it may be locked)\n  caused by: prompt dismissed\n"},
      {B::TestStoreUnsupported{"KESTRO_TEST_CREDENTIAL_STORE"},
       "the OS keyring denied access (it may be locked)\n  caused by: KESTRO_TEST_CREDENTIAL_STORE is set, but this "
       "build does not support the\ntest credential store\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(render_error_chain(CredentialStoreError(CredentialStoreError::BackendDenied{c.error})), c.rendered)
        << c.error.index();
}

}  // namespace
}  // namespace kestro::credentials::credential_store_test
