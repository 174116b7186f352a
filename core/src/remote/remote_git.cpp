// Git checkouts: the one place that speaks to the git client library.
#include "kestro/remote/remote_git.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <git2.h>
#include <git2/sys/filter.h>

#include "git_connection.hpp"
#include "ssh_transport.hpp"
#include "kestro/http/host_memory.hpp"
#include "kestro/project/checksum.hpp"
#include "kestro/project/record_files.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/interrupt.hpp"
#include "kestro/utils/owned_tree.hpp"
#include "kestro/utils/text.hpp"
#include "kestro/utils/url.hpp"

namespace kestro::remote {

using project::convert_project_error;
using project::EnvProjectChecksum;
using project::FileSourceReader;
using project::GitError;
using project::LocalSrcProject;
using project::ProjectContext;
using project::ProjectRecords;
using project::read_local_src_project;
using project::RemoteGitSource;
using project::Source;
using project::source_checksum;
using project::SourceReaderPtr;

namespace {

using RemoteGitFail = std::unexpected<RemoteGitError>;

// The library's own work between network waits (objects counted and
// packed for a local remote, objects received and indexed, files written
// into the work tree) asks these, so that a stop is heard there too: an
// answer below zero ends that work, failing the call in progress.
int stop_asked() {
  if (!interrupted()) return 0;
  note_git_work_end(HintedText(std::string(kInterruptedText)));
  return GIT_EUSER;
}
int stop_asked_indexing(const git_indexer_progress*, void*) { return stop_asked(); }
int stop_asked_packing(int, std::uint32_t, std::uint32_t, void*) { return stop_asked(); }
int stop_asked_planning(git_checkout_notify_t, const char*, const git_diff_file*, const git_diff_file*,
                        const git_diff_file*, void*) {
  return stop_asked();
}
// The checkout reports each file it writes only to a callback that cannot
// stop it; a filter is asked before every file, so one that never filters
// and fails once a stop is asked ends the checkout between two files.
int stop_asked_filtering(git_filter*, void**, const git_filter_source*, const char**) {
  return stop_asked() < 0 ? GIT_EUSER : GIT_PASSTHROUGH;
}

void register_stop_filter() {
  static git_filter filter;
  git_filter_init(&filter, GIT_FILTER_VERSION);
  filter.check = &stop_asked_filtering;
  // Its priority only orders it among the filters: it never changes a file.
  git_filter_register("kestro-stop", &filter, GIT_FILTER_DRIVER_PRIORITY + 1);
}

void init_git_client() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    register_git_connections();
    register_ssh_transport();
    register_stop_filter();
  });
}

// The git client's last error as an error value; where a connection
// noted a better cause (the SSH client's own, a stall, a stop), that one.
GitError git_failure() {
  if (auto why = git_work_end_reason()) return GitError::Library{std::move(why->text), std::move(why->hints)};
  const git_error* err = git_error_last();
  // The library's text may carry a server's words (the `ERR` line of the
  // protocol): it is one line of the cause, its line feeds escaped.
  return GitError::Library{escape_controls(err && err->message ? err->message : "unknown git error")};
}

template <typename T, void (*Free)(T*)>
struct GitFree {
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using GitPtr = std::unique_ptr<T, GitFree<T, Free>>;
using Repository = GitPtr<git_repository, git_repository_free>;
using Remote = GitPtr<git_remote, git_remote_free>;
using Commit = GitPtr<git_commit, git_commit_free>;
using Reference = GitPtr<git_reference, git_reference_free>;

// Removes everything an attempt left in the clone's directory, so that a
// failed clone is never taken for a finished one: `.git` is first moved
// aside in one step (one half removed would pass for a clone), then all
// goes, unless a stop is asked: a stopped command tries no clone again,
// and the temporary directory's removal, which follows, has the grace a
// clean-up after a stop is given (CleanupStop), once.
void clear_directory(const fs::path& dir) {
  auto tree = OwnedTree::open(dir);
  if (!tree) return;
  auto aside = tree->create_fresh_dir(".", ".failed");
  if (!aside || !tree->rename(".git", *aside / ".git")) (void)tree->remove_all(".git");
  (void)tree->clear_contents(".", {}, [] { return interrupted(); });
}

// The detail of the first failure to reach the host of a URL-form address,
// when the command could not reach it.
std::optional<std::string> remembered_unreachable(const http::Client& client, const std::string& address) {
  if (address.find("://") == std::string::npos) return std::nullopt;
  auto url = url::Url::parse(address);
  if (!url || !(url->port() || url::default_port(url->scheme()))) return std::nullopt;
  return client.hosts().unreachable_detail(http::host_key(*url));
}

// What the checkout needs of the remote: the commit its HEAD names, under
// the branch HEAD names when it names one (a detached HEAD is fetched as
// itself). Nothing else: no other branch and no tag, so the references
// written, and the time spent on them, do not grow with the remote's
// references. None for a remote without a HEAD (an empty repository).
struct FetchedHead {
  git_oid oid;
  std::string branch;
  std::string refspec;
};

std::optional<FetchedHead> remote_head(git_remote* remote, const git_remote_head** heads, std::size_t head_count) {
  const git_remote_head* head = nullptr;
  for (std::size_t i = 0; i < head_count && head == nullptr; ++i)
    if (std::string_view(heads[i]->name) == "HEAD") head = heads[i];
  if (head == nullptr) return std::nullopt;
  FetchedHead fetched{head->oid, {}, "HEAD"};
  git_buf default_branch = GIT_BUF_INIT;
  if (git_remote_default_branch(&default_branch, remote) == 0) {
    std::string_view name(default_branch.ptr, default_branch.size);
    // A valid name holds none of the characters a refspec gives a meaning.
    int valid = 0;
    if (name.starts_with("refs/heads/") && git_reference_name_is_valid(&valid, default_branch.ptr) == 0 && valid) {
      fetched.branch = name.substr(11);
      fetched.refspec = fmt::format("+{0}:refs/remotes/origin/{1}", name, fetched.branch);
    }
  }
  git_buf_dispose(&default_branch);
  return fetched;
}

// Clones `url` into the empty directory `root`: on the thread of a git run
// (run_git_work).
std::expected<void, RemoteGitError> clone_into(const std::string& url, const fs::path& root) {
  auto failed = [&](RemoteGitError err) {
    clear_directory(root);
    return RemoteGitFail(std::move(err));
  };
  auto clone_failed = [&] { return failed(RemoteGitError::Clone{url, git_failure()}); };
  auto fetch_failed = [&] { return failed(RemoteGitError::Fetch{url, git_failure()}); };
  auto checkout_failed = [&] { return failed(RemoteGitError::Checkout{root, git_failure()}); };

  // Prepare: a repository with a work tree and the remote, connected.
  git_repository* raw_repo = nullptr;
  if (git_repository_init(&raw_repo, root.c_str(), 0) != 0) return clone_failed();
  Repository repo(raw_repo);
  git_remote* raw_remote = nullptr;
  if (git_remote_create(&raw_remote, repo.get(), "origin", url.c_str()) != 0) return clone_failed();
  Remote remote(raw_remote);
  // The library's initialisers rather than its brace macros, which leave
  // fields to default and which the second compiler's -Wextra rejects.
  git_remote_callbacks callbacks;
  git_remote_init_callbacks(&callbacks, GIT_REMOTE_CALLBACKS_VERSION);
  callbacks.transfer_progress = &stop_asked_indexing;
  callbacks.pack_progress = &stop_asked_packing;
  if (git_remote_connect(remote.get(), GIT_DIRECTION_FETCH, &callbacks, nullptr, nullptr) != 0)
    return clone_failed();
  // The reference listing came with the connection; what follows is the
  // history, which only the speed limits bound.
  end_git_listing();

  // Fetch: the remote's HEAD alone. The client cannot limit the history,
  // so the whole history of that commit is transferred, into one pack;
  // no reference is written but the branch checked out below.
  const git_remote_head** heads = nullptr;
  std::size_t head_count = 0;
  if (git_remote_ls(&heads, &head_count, remote.get()) != 0) return fetch_failed();
  const std::optional<FetchedHead> head = remote_head(remote.get(), heads, head_count);
  if (head) {
    git_fetch_options fetch;
    git_fetch_options_init(&fetch, GIT_FETCH_OPTIONS_VERSION);
    fetch.callbacks = callbacks;
    fetch.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_NONE;
    char* refspec = const_cast<char*>(head->refspec.c_str());
    const git_strarray refspecs{&refspec, 1};
    if (git_remote_download(remote.get(), &refspecs, &fetch) != 0) return fetch_failed();
  }
  git_remote_disconnect(remote.get());

  // Check out the commit of the remote's HEAD (an empty repository has none
  // and leaves an empty work tree).
  if (head) {
    git_commit* raw_commit = nullptr;
    if (git_commit_lookup(&raw_commit, repo.get(), &head->oid) != 0) return checkout_failed();
    Commit commit(raw_commit);
    if (!head->branch.empty()) {
      git_reference* raw_ref = nullptr;
      if (git_branch_create(&raw_ref, repo.get(), head->branch.c_str(), commit.get(), 1) != 0)
        return checkout_failed();
      Reference ref(raw_ref);
      if (git_repository_set_head(repo.get(), git_reference_name(ref.get())) != 0) return checkout_failed();
    } else if (git_repository_set_head_detached(repo.get(), &head->oid) != 0) {
      return checkout_failed();
    }
    git_checkout_options options;
    git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
    options.checkout_strategy = GIT_CHECKOUT_FORCE;
    options.notify_flags = GIT_CHECKOUT_NOTIFY_ALL;
    options.notify_cb = &stop_asked_planning;
    if (git_checkout_head(repo.get(), &options) != 0) return checkout_failed();
  }
  return {};
}

}  // namespace

std::expected<GitUrl, GitError> parse_git_url(std::string_view text) {
  if (text.empty()) return std::unexpected(GitError::EmptyUrl{});
  if (text.find("://") != std::string_view::npos) {
    auto url = url::Url::parse(text);
    if (!url) return std::unexpected(GitError::InvalidUrl{std::move(url.error())});
    return GitUrl{url->href()};
  }
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(GitError::NulInUrl{});
  // The scp-like short form and local paths are held as written.
  return GitUrl{std::string(text)};
}

std::expected<RemoteGitProject, RemoteGitError> RemoteGitProject::create(std::string url,
                                                                         std::optional<http::Client> client) {
  auto temp_dir = OwnedTempDir::create();
  if (!temp_dir) return RemoteGitFail(RemoteGitError::Io{std::move(temp_dir.error())});
  auto parsed = parse_git_url(url);
  if (!parsed) return RemoteGitFail(RemoteGitError::UrlParse{std::move(url), std::move(parsed.error())});
  // The checkout root must be a UTF-8 path, as every path handed out is.
  auto root = canonicalize_utf8_path(temp_dir->path());
  if (!root) return RemoteGitFail(RemoteGitError::Io{std::move(root.error())});
  return RemoteGitProject(std::move(*parsed), LocalSrcProject(std::move(*root)), std::move(*temp_dir),
                          std::move(client));
}

std::expected<void, RemoteGitError> RemoteGitProject::ensure_cloned() const {
  const fs::path& root = checkout_.project_path;
  std::error_code ec;
  if (fs::is_directory(root / ".git", ec)) return {};
  if (client_)
    if (auto detail = remembered_unreachable(*client_, url_.text))
      return RemoteGitFail(RemoteGitError::Clone{url_.text, GitError::Library{std::move(*detail)}});
  init_git_client();
  std::expected<void, RemoteGitError> result;
  run_git_work(client_ ? &*client_ : nullptr, [&] { result = clone_into(url_.text, root); });
  return result;
}

RemoteGitProject::Result<std::filesystem::path> RemoteGitProject::checked_path(std::string_view path) const {
  auto resolved = checkout_.get_source_path(path);
  if (!resolved) return RemoteGitFail(RemoteGitError::Path{std::move(resolved.error())});
  std::error_code ec;
  fs::path real = fs::canonical(*resolved, ec);
  // A path that does not resolve fails when it is opened, as in any source
  // directory.
  if (!ec && !is_path_inside(real, checkout_.project_path))
    return RemoteGitFail(RemoteGitError::Io{FsIoError::OpenFile{
        *resolved, IoError::custom("a symbolic link leads outside the git checkout; it is not followed")}});
  return std::move(*resolved);
}

RemoteGitProject::Result<ProjectRecords> RemoteGitProject::get_project() const {
  if (auto cloned = ensure_cloned(); !cloned) return RemoteGitFail(std::move(cloned.error()));
  for (const char* record : {".project.json", ".meta.json"})
    if (auto checked = checked_path(record); !checked) return RemoteGitFail(std::move(checked.error()));
  auto records = read_local_src_project(checkout_);
  if (!records) return RemoteGitFail(convert_project_error<RemoteGitError>(records.error()));
  return std::move(*records);
}

RemoteGitProject::Result<SourceReaderPtr> RemoteGitProject::read_source(std::string_view path) const {
  if (auto cloned = ensure_cloned(); !cloned) return RemoteGitFail(std::move(cloned.error()));
  auto file = checked_path(path);
  if (!file) return RemoteGitFail(std::move(file.error()));
  auto reader = FileSourceReader::open(*file);
  if (!reader) return RemoteGitFail(RemoteGitError::Io{std::move(reader.error())});
  return SourceReaderPtr(std::move(*reader));
}

RemoteGitProject::Result<std::vector<Source>> RemoteGitProject::sources(const ProjectContext&) const {
  return std::vector<Source>{RemoteGitSource{url_.text}};
}

RemoteGitProject::Result<EnvProjectChecksum> RemoteGitProject::checksum_hex() const {
  auto records = get_project();
  if (!records) return RemoteGitFail(std::move(records.error()));
  return source_checksum(canonical_checksum_of_records(*this, records->first, std::move(records->second)));
}

}  // namespace kestro::remote

// The reading interface of remote_git.hpp and its canonicalization error,
// compiled here once.
template class kestro::project::ReadProject<kestro::remote::RemoteGitError>;
template class kestro::ErrorSum<kestro::project::CanonicalizationError<kestro::remote::RemoteGitError>,
                              kestro::project::CanonicalizationVariants<kestro::remote::RemoteGitError>>;
