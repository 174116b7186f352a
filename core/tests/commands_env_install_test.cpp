#include "kestro/commands/env/install_path.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "kestro/env/maintenance.hpp"
#include "support/records.hpp"
#include "test_support.hpp"
#include "zip_fixture.hpp"

namespace kestro::commands::commands_env_install_test {
namespace {

namespace fs = std::filesystem;
using Style = PathInstallStyle;

// Opens and installs `path` under one IRI the way the front end of `style`
// asks; the failure's text, or empty on success.
std::string install_text(env::LocalDirectoryEnv& env, const std::string& path, Style style,
                         std::optional<std::string> version = std::nullopt) {
  auto project = open_path_project(path, style);
  if (!project) return project.error().message();
  auto installed = command_env_install_path(EnvInstallPathRequest{
      .env = env,
      .iri = "urn:kestro:p",
      .version = std::move(version),
      .path = path,
      .project = *project,
      .allow_overwrite = true,
      .allow_multiple = true,
      .style = style,
  });
  return installed ? std::string() : installed.error().message();
}

// Each front end keeps its own wording of the same failures.
TEST(CommandsEnvInstallPath, WordsEachFailureAsItsFrontEndDoes) {
  TempDir dir;
  env::LocalDirectoryEnv env = *env::do_env_local_dir(dir.path() / ".kestro");
  const std::string only_meta = (dir.path() / "only-meta").string();
  testing::write_project(only_meta, "");
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string absent = (dir.path() / "absent").string();
  // An archive without `.project.json` anywhere, for which the search for
  // the project's folder finds nothing.
  const std::string bare_kpar = (dir.path() / "bare.kpar").string();
  make_zip(bare_kpar, {{"repo-1/.meta.json", testing::kMeta}});

  struct Case {
    std::string path;
    Style style;
    std::string text;
  };
  const Case cases[] = {
      {only_meta, Style::CommandLine, "missing project info"},
      {only_meta, Style::Python, "project at " + only_meta + " lacks project information"},
      {bare_kpar, Style::CommandLine, "missing project info"},
      {bare_kpar, Style::Python, "project at `" + bare_kpar + "` lacks project information"},
      {fifo, Style::CommandLine, "path `" + fifo + "` is neither a directory nor a file"},
      {fifo, Style::Python, "unable to find project at `" + fifo + "`"},
  };
  for (const Case& c : cases) EXPECT_EQ(install_text(env, c.path, c.style), c.text) << c.path;
  for (Style style : {Style::CommandLine, Style::Python})
    EXPECT_NE(install_text(env, absent, style).find(absent), std::string::npos);
  EXPECT_TRUE(env.metadata.projects.empty());
}

// The requested version is compared as text; a match installs the project.
TEST(CommandsEnvInstallPath, ComparesTheVersionAsTextThenInstalls) {
  TempDir dir;
  env::LocalDirectoryEnv env = *env::do_env_local_dir(dir.path() / ".kestro");
  const std::string project = (dir.path() / "p").string();
  testing::write_project(project);
  EXPECT_EQ(install_text(env, project, Style::CommandLine, "1.0"),
            "given version 1.0 does not match project version 1.0.0");
  EXPECT_EQ(install_text(env, project, Style::CommandLine, "1.0.0"), "");
  ASSERT_EQ(env.metadata.projects.size(), 1u);
  EXPECT_EQ(env.metadata.projects.front().version, "1.0.0");
}

}  // namespace
}  // namespace kestro::commands::commands_env_install_test
