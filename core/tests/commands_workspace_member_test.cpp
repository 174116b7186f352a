// Which workspace member the current project is: its path taken against
// the workspace root names the project root, part by part once `.` and
// `..` are resolved; the first such member wins.
#include "kestro/commands/lock/lock_setup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestro::commands::commands_workspace_member_test {
namespace {

namespace fs = std::filesystem;

env::WorkspaceProjectInfo member(std::string path, std::vector<std::string> iris) {
  env::WorkspaceProjectInfo info{std::move(path), {}};
  for (const auto& text : iris) info.iris.push_back(*iri::Iri::parse(text));
  return info;
}

env::LoadedWorkspace workspace() {
  env::LoadedWorkspace ws;
  ws.root = "/ws";
  ws.info.projects = {
      member("lib", {"pkg:kestro/acme/lib"}),
      member("./apps/app/", {"pkg:kestro/acme/app", "urn:kestro:acme/app"}),
      member("apps/app", {"pkg:kestro/acme/second"}),
      member("bare", {}),
      member("tools/../gen", {"pkg:kestro/acme/gen"}),
      member("/ws/abs", {"pkg:kestro/acme/abs"}),
  };
  return ws;
}

TEST(FindWorkspaceMember, NamesTheRootPartByPart) {
  using Ids = std::optional<std::vector<std::string>>;
  struct Case {
    const char* root;
    Ids expected;
  };
  const Case cases[] = {
      {"/ws/lib", Ids{{"pkg:kestro/acme/lib"}}},
      // "./apps/app/" and "apps/app" both name it; the first in file order wins.
      {"/ws/apps/app", Ids{{"pkg:kestro/acme/app", "urn:kestro:acme/app"}}},
      {"/ws/apps/app/", Ids{{"pkg:kestro/acme/app", "urn:kestro:acme/app"}}},
      // A member without identifiers is found, with none.
      {"/ws/bare", Ids{std::vector<std::string>{}}},
      // `.` and `..` parts on either side are resolved before comparing;
      // an absolute member path stands for itself.
      {"/ws/gen", Ids{{"pkg:kestro/acme/gen"}}},
      {"/ws/apps/../lib", Ids{{"pkg:kestro/acme/lib"}}},
      {"/ws/./abs", Ids{{"pkg:kestro/acme/abs"}}},
      {"/ws/apps", std::nullopt},
      {"/ws/lib/sub", std::nullopt},
      {"/elsewhere/lib", std::nullopt},
      {"/ws", std::nullopt},
  };
  const env::LoadedWorkspace ws = workspace();
  for (const Case& c : cases) EXPECT_EQ(find_workspace_member(ws, c.root), c.expected) << c.root;
}

}  // namespace
}  // namespace kestro::commands::commands_workspace_member_test
