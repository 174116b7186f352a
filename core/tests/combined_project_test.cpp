// The composite project kinds: configured sources, remote candidates, the
// combined resolver's kinds and priority pairs, and their error wrappers.
#include <gtest/gtest.h>

#include "kestro/resolve/combined_project.hpp"
#include "support/records.hpp"
#include "test_support.hpp"

namespace kestro::resolve::combined_project_test {

using model::InterchangeProjectInfoRaw;
using project::EditableSource;
using project::GitError;
using project::InMemoryProject;
using project::InMemoryProjectError;
using project::LocalKparProject;
using project::LocalPathProject;
using project::LocalSrcError;
using project::LocalSrcProject;
using project::LocalSrcSource;
using project::ProjectContext;
using project::RelativizeError;
using project::RemoteGitSource;
using project::Source;
using remote::RemoteGitError;
using remote::RemoteGitProject;

namespace {

using testing::kInfo;
using testing::kMeta;
using testing::write_project;

TEST(CompositeErrors, WrappersShowTheInnerErrorAndChain) {
  // An inner error with a cause of its own.
  LocalSrcError inner = LocalSrcError::ImpossibleRelativePath{RelativizeError::NoCommonPrefix{"/a", "b"}};
  const std::string chain = render_error_chain(inner);
  // Guards the table below: if the inner error had no cause, a wrapper that lost causes would
  // still pass.
  ASSERT_NE(chain.find("caused by"), std::string::npos);
  RemoteGitError git = RemoteGitError::Clone{"file:///r.git", GitError::Library{"no such repository"}};

  using Nested = PriorityError<PriorityError<SourceProjectError, InMemoryProjectError>, CombinedProjectError>;
  // Holds finished strings instead of errors, because the rows wrap errors of different types.
  struct Case {
    std::string chain;
    std::string debug;
    std::string expected_chain;
    std::string expected_debug;
  };
  // Takes the common base, so each wrapper is rendered through the same interface its callers use.
  // The text is produced at once, as the wrapper passed in is a temporary.
  auto row = [](const Error& e, std::string expected_chain, std::string expected_debug) {
    return Case{render_error_chain(e), e.debug(), std::move(expected_chain), std::move(expected_debug)};
  };
  // Two rules are checked in each row. The chain is exactly that of the wrapped error, so a
  // wrapper adds no "caused by" line. The debug text gains one name per wrapper: an error inside
  // `LocalSrc`, `Higher` and `Higher` reads `Higher(Higher(LocalSrc(...)))`. The git error has no
  // separate cause, so its chain is just its message.
  const Case cases[] = {
      row(SourceProjectError(SourceProjectError::Editable{inner}), chain, "Editable(" + inner.debug() + ")"),
      row(SourceProjectError(SourceProjectError::RemoteGit{git}), "git clone from `file:///r.git` failed: no such "
          "repository", "RemoteGit(" + git.debug() + ")"),
      row(CombinedProjectError(CombinedProjectError::CachedRemoteProject{inner}), chain,
          "CachedRemoteProject(" + inner.debug() + ")"),
      row(CombinedProjectError(CombinedProjectError::RemoteProject{HttpOrGitProjectError::GitRead{git}}),
          git.message(), "RemoteProject(GitRead(" + git.debug() + "))"),
      row(Nested(Nested::Higher{PriorityError<SourceProjectError, InMemoryProjectError>::Higher{
              SourceProjectError::LocalSrc{inner}}}),
          chain, "Higher(Higher(LocalSrc(" + inner.debug() + ")))"),
      row(Nested(Nested::Lower{CombinedProjectError::DanglingLocalProject{inner}}), chain,
          "Lower(DanglingLocalProject(" + inner.debug() + "))"),
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.chain, c.expected_chain);
    EXPECT_EQ(c.debug, c.expected_debug);
  }
}

TEST(SourceProject, EditableSources) {
  TempDir dir;
  auto root = dir.path() / "ed";
  std::filesystem::create_directories(root);
  ProjectContext context{dir.path(), std::nullopt};
  // The last argument says whether the project's own sources are listed after the editable one.
  // With false the directory is not examined, so having no project files there does no harm.
  SourceProject bare(SourceProject::Editable{LocalSrcProject(root), "ed", false});
  EXPECT_EQ(bare.sources(context).value(), (std::vector<Source>{EditableSource{"ed"}}));

  // With true the project files are needed, and without them the whole call fails: the editable
  // source is not returned on its own.
  SourceProject with_own(SourceProject::Editable{LocalSrcProject(root), "ed", true});
  auto failed = with_own.sources(context);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().holds<SourceProjectError::Editable>());
  EXPECT_EQ(failed.error().message(), "project is missing `.project.json` and/or `.meta.json` files");

  write_project(root);
  // The same object is asked again after the files are written, so an earlier failure must not be
  // remembered.
  auto listed = with_own.sources(context);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0], Source(EditableSource{"ed"}));
  EXPECT_EQ(std::get<LocalSrcSource>((*listed)[1]).src_path, "ed");
  EXPECT_EQ(local_project_root(with_own), root.string());
}

TEST(SourceProject, DispatchTagsTheKind) {
  TempDir dir;
  // The archive exists but has zero bytes. Building the project from it succeeds; the failure
  // comes when its records are read, and it is tagged with the kind that was asked.
  write_text(dir.path() / "e.kpar", "");
  SourceProject kpar(SourceProject::LocalKpar{LocalKparProject(dir.path() / "e.kpar")});
  auto records = kpar.get_project();
  ASSERT_FALSE(records);
  EXPECT_TRUE(records.error().holds<SourceProjectError::LocalKpar>());
  EXPECT_EQ(records.error().message(), "kpar at `" + (dir.path() / "e.kpar").string() + "` is an empty file");
  // An archive is a local file but has no project directory, so it has no root to report.
  EXPECT_EQ(local_project_root(kpar), std::nullopt);

  // The URL names a local path where no repository exists, so cloning fails without a network.
  auto url = "file://" + (dir.path() / "none.git").string();
  SourceProject git(SourceProject::RemoteGit{RemoteGitProject::create(url).value()});
  // Creating the project and listing its sources need just the URL, so both succeed with no
  // repository there. The checksum needs the content and is what sets off the failing clone.
  EXPECT_EQ(git.sources({}).value(), (std::vector<Source>{RemoteGitSource{url}}));
  auto clone = git.checksum_hex();
  ASSERT_FALSE(clone);
  EXPECT_TRUE(clone.error().holds<SourceProjectError::RemoteGit>());
  EXPECT_TRUE(clone.error().message().starts_with("git clone from `" + url + "` failed: "));
}

TEST(CombinedProject, DispatchAndLocalRoot) {
  TempDir dir;
  auto copy = dir.path() / "copy";
  write_project(copy);
  write_text(copy / "a.sysml", "local copy");
  auto url = "file://" + (dir.path() / "none.git").string();
  // A function, not a value, because two of the projects below each take a remote of their own.
  // Its repository does not exist, so a result that needs its content can't come from it.
  auto remote = [&] { return HttpOrGitProject(HttpOrGitProject::Git{RemoteGitProject::create(url).value()}); };

  // The two halves answer different questions: records and files come from the copy on disk,
  // sources from the remote. The copy stands for the remote project, so it is not reported as a
  // local root even though it is a directory.
  CombinedProject cached(CombinedProject::CachedRemoteProject{LocalSrcProject(copy), remote()});
  EXPECT_EQ(cached.sources({}).value(), (std::vector<Source>{RemoteGitSource{url}}));
  EXPECT_EQ(cached.get_info().value()->name, "P");
  char buffer[64];
  auto reader = cached.read_source("a.sysml");
  ASSERT_TRUE(reader);
  // The read fills the buffer and returns the count before the string is built, so the terminator
  // that `read` does not add is not needed. The 10 bytes of the text fit in the 64 available.
  EXPECT_EQ(std::string(buffer, (*reader)->read(buffer).value()), "local copy");
  EXPECT_EQ(local_project_root(cached), std::nullopt);

  CombinedProject dangling(CombinedProject::DanglingLocalProject{LocalSrcProject(copy)});
  EXPECT_EQ(local_project_root(dangling), copy.string());
  CombinedProject file(CombinedProject::FileProject{LocalPathProject(LocalSrcProject(copy))});
  EXPECT_EQ(local_project_root(file), copy.string());
  // This archive was never written: asking for the root looks at the kind of project and does not
  // open the file.
  CombinedProject archive(CombinedProject::FileProject{LocalPathProject(LocalKparProject(dir.path() / "p.kpar"))});
  EXPECT_EQ(local_project_root(archive), std::nullopt);

  CombinedProject unreachable(CombinedProject::RemoteProject{remote()});
  auto failed = unreachable.read_source("a.sysml");
  ASSERT_FALSE(failed);
  ASSERT_TRUE(failed.error().holds<CombinedProjectError::RemoteProject>());
  // A reference into `failed`, which must outlive it. The failure passes through three types, from
  // the clone error to `GitRead` to `RemoteProject`, and each can be reached by its own tag.
  const auto& held = failed.error().get_if<CombinedProjectError::RemoteProject>()->err;
  ASSERT_TRUE(held.holds<HttpOrGitProjectError::GitRead>());
  EXPECT_TRUE(held.get_if<HttpOrGitProjectError::GitRead>()->err.holds<RemoteGitError::Clone>());
  EXPECT_TRUE(failed.error().message().starts_with("git clone from `" + url + "` failed: "));
  EXPECT_EQ(local_project_root(unreachable), std::nullopt);
}

TEST(PriorityProject, NestedDispatchWrapsOncePerLevel) {
  TempDir dir;
  auto copy = dir.path() / "src";
  write_project(copy);
  using Configured = PriorityProject<std::shared_ptr<const SourceProject>, InMemoryProject>;
  using Solver = PriorityProject<Configured, CombinedProject>;
  // Fixes the error type at compile time: its nesting mirrors that of the projects, so a caller
  // can follow the same `Higher` and `Lower` steps to the origin of a failure.
  static_assert(std::is_same_v<Solver::error_type,
                               PriorityError<PriorityError<SourceProjectError, InMemoryProjectError>,
                                             CombinedProjectError>>);

  InterchangeProjectInfoRaw info;
  info.name = "Mem";
  info.version = "2.0.0";
  // The route is `Higher` and then `Lower`. Neither wrapper changes the answers: the info comes
  // back equal, and the missing metadata stays an empty optional instead of an error.
  Solver memory(Solver::Higher{Configured(Configured::Lower{InMemoryProject({}, info, std::nullopt)})});
  EXPECT_EQ(memory.get_info().value(), info);
  EXPECT_EQ(memory.get_meta().value(), std::nullopt);
  EXPECT_EQ(local_project_root(memory), std::nullopt);

  // A configured source without records fails its sources.
  auto source = std::make_shared<const SourceProject>(SourceProject::LocalSrc{LocalSrcProject(dir.path() / "none", "n")});
  // The source is held through a shared pointer, and the dispatch has to reach through it for both
  // the sources and the root.
  Solver configured(Solver::Higher{Configured(Configured::Higher{source})});
  auto failed = configured.sources({});
  ASSERT_FALSE(failed);
  // The error is unwrapped one level at a time. Both levels are `Higher`, matching how the project
  // was built, and the message is that of the innermost error.
  const auto* higher = failed.error().get_if<Solver::error_type::Higher>();
  ASSERT_NE(higher, nullptr);
  const auto* inner = higher->err.get_if<Configured::error_type::Higher>();
  ASSERT_NE(inner, nullptr);
  EXPECT_TRUE(inner->err.holds<SourceProjectError::LocalSrc>());
  EXPECT_EQ(failed.error().message(), "project is missing `.project.json` and/or `.meta.json` files");
  // The root is reported although the directory does not exist, so a result here is no proof that
  // the project can be read.
  EXPECT_EQ(local_project_root(configured), (dir.path() / "none").string());

  Solver combined(Solver::Lower{CombinedProject(CombinedProject::DanglingLocalProject{LocalSrcProject(copy, "src")})});
  EXPECT_EQ(combined.get_info().value()->name, "P");
  // The path is the `src` given as the second argument of `LocalSrcProject`. It is what gets
  // listed even with an empty context, which names no directory to make the path relative to.
  EXPECT_EQ(std::get<LocalSrcSource>(combined.sources({}).value().at(0)).src_path, "src");
  EXPECT_EQ(local_project_root(combined), copy.string());
}

}  // namespace
}  // namespace kestro::resolve::combined_project_test
