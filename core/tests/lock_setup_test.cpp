// Setting up a lock run: index locations, in-memory projects, configured
// overrides, workspace identifiers and the entry of the project being
// locked, over real directories (nothing is fetched).
#include "kestro/commands/lock/lock_setup.hpp"
#include "kestro/commands/lock/lock.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestro/env/discover.hpp"
#include "kestro/project/stdlib.hpp"
#include "kestro/utils/error.hpp"
#include "support/records.hpp"
#include "test_support.hpp"

namespace kestro::commands::lock_setup_test {

using index::kDefaultIndexUrl;
using model::Config;
using model::InterchangeProjectInfoRaw;
using model::ResourceUsageG;
using model::parse_config_toml;
using model::parse_project_info;
using project::EditableSource;
using project::LocalSrcSource;
using project::standard_library_projects;

namespace {

using resolve::SourceProject;
using testing::info_json;
using testing::kMeta;
using testing::write_project;
using resolve::UsageInContext;

// The two index lists stay empty and the third field, no_index, is true, so a setup made with
// these options asks no index. It is the default of `request_of` and `setup`.
const ResolutionOptions kNoIndex{{}, {}, true, false};

// A text that does not parse is recorded as a test failure and gives an empty Config, so the
// caller can go on without holding an error. ASSERT macros return without a value and cannot be
// used here.
Config config_of(std::string_view text) {
  auto config = parse_config_toml(text);
  EXPECT_TRUE(config) << config.error().message();
  return config ? std::move(*config) : Config{};
}

// The place of the project in `dir` as discovery finds it.
Place context_of(const fs::path& dir) {
  // Discovery answers in two layers, an error or an optional. A failure and a search that finds
  // nothing look the same to the caller: the field stays unset, which is how a project outside a
  // workspace is represented.
  Place context;
  auto project = env::discover_project_root(dir);
  if (project && *project) context.project = std::move(**project);
  auto workspace = env::discover_workspace_root(dir);
  if (workspace && *workspace) context.workspace = std::move(**workspace);
  return context;
}

// The request of locking the project in `dir` as the front ends make it,
// without writing the lock file.
LockRequest request_of(const fs::path& dir, const Config& config = {}, ResolutionOptions options = kNoIndex,
                       std::vector<ProvidedProject> provided = {}, Place context = {}) {
  // The identifiers have to be taken before `context` is moved into the run below; afterwards the
  // workspace would be gone from it.
  std::optional<std::vector<std::string>> identifiers = workspace_identifiers(context);
  Run run;
  run.place = std::move(context);
  run.resolution = std::move(options);
  run.config = config;
  return LockRequest{std::move(run), dir, std::move(identifiers), std::move(provided), false};
}

// Stops after the setup stage, before anything is solved. It discovers the place from `dir` first,
// so a .workspace.json above the project takes part. Tests that must control the place themselves
// call `lock_setup` with `request_of`.
std::expected<LockSetup, LockRunError> setup(const fs::path& dir, const Config& config = {},
                                               ResolutionOptions options = kNoIndex,
                                               std::vector<ProvidedProject> provided = {}) {
  return lock_setup(request_of(dir, config, std::move(options), std::move(provided), context_of(dir)));
}

// How an override project names its place: its kind and the text it was
// configured with.
std::string describe(const SourceProject& project) {
  // The text before " at " is the one that goes into the lock, and the path after it is where the
  // project is read from. Keeping both in one string lets the tests see that one was rebased while
  // the other was not.
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        // The editable text is a field of the alternative itself, while the src and KPAR texts sit
        // in the optional `nominal_path` of the project. Those are dereferenced unchecked, so a
        // local project passed here must have been given one.
        if constexpr (std::is_same_v<K, SourceProject::Editable>)
          return "editable " + k.editable_path + " at " + k.project.project_path.string();
        else if constexpr (std::is_same_v<K, SourceProject::LocalSrc>)
          return "src " + *k.project.nominal_path + " at " + k.project.project_path.string();
        else if constexpr (std::is_same_v<K, SourceProject::LocalKpar>)
          return "kpar " + *k.project.nominal_path + " at " + k.project.archive_path.string();
        else if constexpr (std::is_same_v<K, SourceProject::RemoteSrc>)
          return "remote src " + k.project.base_url().href();
        else if constexpr (std::is_same_v<K, SourceProject::RemoteKpar>)
          return "remote kpar " + k.project.url().href();
        else if constexpr (std::is_same_v<K, SourceProject::RemoteGit>)
          return "git";
        else
          return "other";
      },
      project.kind);
}

std::vector<std::string> describe_all(const std::vector<solve::OverrideHandle>& projects) {
  std::vector<std::string> out;
  for (const auto& p : projects) out.push_back(describe(*p));
  return out;
}

// Covers the mapping from identifier to projects without a workspace root, so the configured texts
// come through unchanged. Cases with two faults in one entry show which of them is reported.
TEST(LockSetupOverrides, FromConfiguration) {
  TempDir dir;
  const std::string root = dir.path().string();
  struct Case {
    const char* what;
    std::string toml;
    // identifier -> descriptions; or the error text
    std::vector<std::pair<std::string, std::vector<std::string>>> expected;
    // Empty means the map must be built. The marker "*iri" asks only for an error of the
    // Identifier kind; other values are compared with the whole message.
    std::string error;
  };
  // Joining keeps `..` as it is, so "../s" gives root + "/../s", and an absolute path replaces the
  // directory, so "/abs/k.kpar" stays itself. An entry without identifiers is skipped before its
  // sources are looked at, which is why its malformed URL does no harm.
  const Case cases[] = {
      {"every kind, paths joined to the project directory",
       "[[project]]\nidentifiers = [\"urn:a\"]\nsources = [{ editable = \"e\" }, { src_path = \"../s\" }, "
       "{ kpar_path = \"/abs/k.kpar\" }, { remote_src = \"https://h/p/\" }, { remote_kpar = \"https://h/p.kpar\" }]\n",
       {{"urn:a",
         {"editable e at " + root + "/e", "src ../s at " + root + "/../s", "kpar /abs/k.kpar at /abs/k.kpar",
          "remote src https://h/p/", "remote kpar https://h/p.kpar"}}},
       ""},
      {"the later entry with the same identifier wins",
       "[[project]]\nidentifiers = [\"urn:a\", \"urn:b\"]\nsources = [{ src_path = \"first\" }]\n"
       "[[project]]\nidentifiers = [\"urn:a\"]\nsources = [{ src_path = \"second\" }]\n",
       {{"urn:a", {"src second at " + root + "/second"}}, {"urn:b", {"src first at " + root + "/first"}}},
       ""},
      {"identifiers without sources map to nothing",
       "[[project]]\nidentifiers = [\"urn:empty\"]\n", {{"urn:empty", {}}}, ""},
      {"an entry without identifiers builds nothing, not even a bad source",
       "[[project]]\nsources = [{ remote_src = \"not a url\" }]\n", {}, ""},
      {"a bad remote_src fails before its identifier is parsed",
       "[[project]]\nidentifiers = [\"not an iri\"]\nsources = [{ remote_src = \"::\" }]\n", {},
       "failed to parse project url `::`"},
      {"a bad remote_kpar names the URL",
       "[[project]]\nidentifiers = [\"urn:k\"]\nsources = [{ remote_kpar = \"nope\" }]\n", {},
       "failed to parse URL `nope`: relative URL without a base"},
      {"an identifier that is no IRI", "[[project]]\nidentifiers = [\"urn:ok\", \"bad iri\"]\n", {}, "*iri"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto map = override_projects(config_of(c.toml), dir.path(), http::Client(), auth::AuthPolicy());
    if (!c.error.empty()) {
      // A fatal check, because the lines after it read `map.error()`, which must not be touched
      // when the map holds a value.
      ASSERT_FALSE(map);
      if (c.error == "*iri")
        EXPECT_TRUE(map.error().holds<LockRunError::Identifier>()) << map.error().message();
      else
        EXPECT_EQ(map.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(map) << map.error().message();
    // The size together with the lookups below fixes the exact set of keys. In the case of the
    // repeated "urn:a", two entries name three identifiers but leave two keys, and "urn:b" keeps
    // the source of the first entry.
    EXPECT_EQ(map->size(), c.expected.size());
    for (const auto& [id, descriptions] : c.expected) {
      ASSERT_TRUE(map->contains(id)) << id;
      EXPECT_EQ(describe_all(map->at(id)), descriptions);
    }
  }
}

// One source under two identifiers is built twice. The descriptions would be equal, so the
// handles' addresses are compared instead.
TEST(LockSetupOverrides, EveryIdentifierHasItsOwnProjects) {
  TempDir dir;
  auto map = override_projects(config_of("[[project]]\nidentifiers = [\"urn:a\", \"urn:b\"]\nsources = [{ src_path = \"x\" }]\n"),
                               dir.path(), http::Client(), auth::AuthPolicy());
  ASSERT_TRUE(map);
  EXPECT_NE(map->at("urn:a").at(0).get(), map->at("urn:b").at(0).get());
}

// The sync reads relative lock paths from the workspace root, so a member
// below it gets its local and editable paths rebased there; every other
// path keeps its text as written.
TEST(LockSetupOverrides, LocalPathsOfAMemberBelowTheWorkspaceRoot) {
  TempDir tmp;
  const fs::path ws = tmp.path();
  fs::create_directories(ws / "app");
  struct Case {
    const char* what;
    fs::path project_dir;
    std::optional<fs::path> workspace_root;
    // The key of the source in the TOML text, which also picks the alternative that `describe`
    // reports.
    const char* kind;
    std::string text;
    std::string named;  // kind and lock text as `describe` shows them
  };
  const std::string abs = (ws / "lib").string();
  // With the project in ws/app, "../lib" means ws/lib and is locked as "lib", and "../../lib"
  // leaves the workspace and becomes "../lib". When the project is the root itself nothing is
  // rewritten, so even the leading "./" of "./lib" stays.
  const Case cases[] = {
      {"a member's sibling", ws / "app", ws, "src_path", "../lib", "src lib"},
      {"a member's KPAR", ws / "app", ws, "kpar_path", "../k.kpar", "kpar k.kpar"},
      {"a path inside the member", ws / "app", ws, "src_path", "./vendor/lib", "src app/vendor/lib"},
      {"a path above the workspace", ws / "app", ws, "src_path", "../../lib", "src ../lib"},
      {"the member at the root", ws, ws, "src_path", "./lib", "src ./lib"},
      {"outside a workspace", ws / "app", std::nullopt, "src_path", "../lib", "src ../lib"},
      {"an absolute path", ws / "app", ws, "src_path", abs, "src " + abs},
      {"an editable sibling", ws / "app", ws, "editable", "../lib", "editable lib"},
      {"an editable path outside a workspace", ws / "app", std::nullopt, "editable", "../lib", "editable ../lib"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Doubled braces are literal ones for fmt, so the source comes out as an inline table such as
    // { src_path = "../lib" }.
    const Config config = config_of(fmt::format("[[project]]\nidentifiers = [\"urn:a\"]\nsources = [{{ {} = \"{}\" }}]\n",
                                                c.kind, c.text));
    auto map = override_projects(config, c.project_dir, http::Client(), auth::AuthPolicy(), c.workspace_root);
    ASSERT_TRUE(map) << map.error().message();
    // The project itself is still found from the project directory.
    EXPECT_EQ(describe(*map->at("urn:a").at(0)), c.named + " at " + (c.project_dir / c.text).string());
  }
}

// Index URLs are parsed during setup from three places: the explicit list, the default list and
// the configuration. Each gets a malformed entry of its own, and one case puts bad entries in all
// three under no_index to show that they are not even parsed.
TEST(LockSetupIndexes, NoIndexIgnoresTheLists) {
  TempDir dir;
  write_project(dir.path());
  struct Case {
    const char* what;
    ResolutionOptions options;
    std::string config;
    bool ok;
  };
  // The options are filled by position: explicit indexes, default indexes, no_index, then a flag
  // that stays false in these cases.
  const Case cases[] = {
      {"no_index with malformed URLs", {{"not a url"}, {"::"}, true, false}, "[[index]]\nurl = \"bad\"\n", true},
      {"a malformed explicit index fails", {{"not a url"}, {}, false, false}, "", false},
      {"a malformed default index fails", {{}, {"::"}, false, false}, "", false},
      {"a malformed configured index fails", {{}, {}, false, false}, "[[index]]\nurl = \"bad\"\n", false},
      {"well-formed lists", {{"https://a.example/"}, {"https://b.example/"}, false, false}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = setup(dir.path(), config_of(c.config), c.options);
    // This check can fail in both directions, so the message asks for `error()` only when there is
    // one.
    EXPECT_EQ(bool(result), c.ok) << (result ? "" : result.error().message());
    // The kind is checked only for a failure that was expected; an unexpected one has been
    // reported by the line above.
    if (!result && !c.ok) {
      EXPECT_TRUE(result.error().holds<LockRunError::IndexLocation>());
    }
  }
}

// The indexes asked, as their display texts: the built-in default index
// only when no default URL is given, none at all with `no_index`.
TEST(LockSetupIndexes, DefaultIndexesReplaceTheBuiltInOne) {
  struct Case {
    const char* what;
    ResolutionOptions options;
    // Empty stands for no index lookup at all, which is a different answer from a list without
    // entries.
    std::optional<std::vector<std::string>> shown;
  };
  const std::string builtin(kDefaultIndexUrl);
  // The order within a list matters as well: explicit indexes come before the default ones. A
  // default URL takes the built-in one's place, while an explicit URL is added in front of it.
  const Case cases[] = {
      {"no lists: the built-in index", {{}, {}, false, false}, std::vector<std::string>{builtin}},
      {"an explicit index comes first", {{"https://a.example/"}, {}, false, false},
       std::vector<std::string>{"https://a.example/", builtin}},
      {"a default index replaces the built-in one", {{}, {"https://b.example/"}, false, false},
       std::vector<std::string>{"https://b.example/"}},
      {"no_index: none", {{"https://a.example/"}, {"https://b.example/"}, true, false}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The result has two layers: the expected fails on a malformed URL, and the optional inside is
    // empty under no_index.
    auto locations = resolution_index_locations(c.options, config_of(""));
    ASSERT_TRUE(locations) << locations.error().message();
    ASSERT_EQ(locations->has_value(), c.shown.has_value());
    // Both sides are known to agree by now, so past this line `c.shown` holds a value and may be
    // dereferenced.
    if (!*locations) continue;
    std::vector<std::string> shown;
    for (const auto& location : **locations) shown.push_back(display_index_location(location));
    EXPECT_EQ(shown, *c.shown);
  }
}

// The flag of `in_memory_projects` leaves out the standard libraries when true; provided projects
// are kept either way.
TEST(LockSetupInMemory, StandardLibrariesAndProvided) {
  const auto table = standard_library_projects();
  ASSERT_FALSE(table.empty());
  // Taken from the table itself, so the collision below holds whatever identifiers the table
  // contains.
  const std::string std_key = table.begin()->first;
  InterchangeProjectInfoRaw mine;
  mine.name = "mine";
  mine.version = "1.0.0";
  auto first = mine;
  first.version = "2.0.0";
  // The first entry collides with a standard library. The two under "urn:extra" come with the
  // higher version first, so an ascending sort would show up as a changed order.
  const std::vector<ProvidedProject> provided{
      {std_key, mine, {}}, {"urn:extra", first, {}}, {"urn:extra", mine, {}}};

  auto off = in_memory_projects(false, provided);
  // Three projects are provided but the map grows by one: the standard library's key was there
  // already, and both "urn:extra" projects share a single new key.
  EXPECT_EQ(off.size(), table.size() + 1);
  ASSERT_EQ(off.at(std_key).size(), 1u);
  EXPECT_EQ(off.at(std_key)[0].info->name, "mine");  // the provided list replaced the table's
  ASSERT_EQ(off.at("urn:extra").size(), 2u);
  // Several under one identifier stay in the order given, without sources.
  EXPECT_EQ(off.at("urn:extra")[0].info->version, "2.0.0");
  EXPECT_EQ(off.at("urn:extra")[1].info->version, "1.0.0");
  EXPECT_TRUE(off.at("urn:extra")[0].lock_sources.empty());

  auto on = in_memory_projects(true, provided);
  // Without the table, the keys left are the standard library's identifier, now held by the
  // provided project alone, and "urn:extra".
  EXPECT_EQ(on.size(), 2u);
  EXPECT_TRUE(in_memory_projects(true, {}).empty());
  EXPECT_EQ(in_memory_projects(false, {}).size(), table.size());
}

// The project being locked: its entry, its label in errors, workspace
// identifiers.
TEST(LockSetupInput, EntryAndErrors) {
  // The expected text serves both outcomes. A case that fails where an entry was expected, or the
  // reverse, is still caught, because neither text can match the other.
  struct Case {
    const char* what;
    std::string info;      // "" leaves .project.json out
    std::string meta;      // "" leaves .meta.json out
    std::string workspace;  // .workspace.json text around the project, "" for none
    std::string sub;        // where the project lies below the temporary directory
    std::string expected;   // the entry as "name version [ids] [usages] [exports] [sources]", or the error
  };
  // The same usage appears twice on purpose: setup keeps the repetition in the entry.
  const std::string usage_info =
      R"({"name":"app","version":"1.2.0","publisher":"Acme","usage":[{"resource":"urn:dep"},{"resource":"urn:dep"}]})";
  // "Z" is written before "A", so the expected exports [Z A] show that setup keeps the record's
  // order and does not sort.
  const std::string meta_with_index = R"({"index":{"Z":"z.sysml","A":"a.sysml"},"created":"2025-01-01T00:00:00Z"})";
  // Workspace paths are compared after normalising: "./q/../p/" matches the member in "p", and
  // "./" the one at the root. The label in an error depends on what is known: name and version
  // when the info was read, otherwise the workspace identifier, otherwise the placeholder for an
  // unknown project.
  const Case cases[] = {
      {"outside a workspace: no identifiers", usage_info, meta_with_index, "", "p",
       "app 1.2.0 publisher=Acme ids=[] usages=[urn:dep urn:dep] exports=[Z A] sources=[editable .]"},
      {"the workspace member listed as `./`", usage_info, kMeta,
       R"({"projects":[{"path":"other","iris":["urn:other"]},{"path":"./","iris":["urn:w1","urn:w2"]}]})", "",
       "app 1.2.0 publisher=Acme ids=[urn:w1 urn:w2] usages=[urn:dep urn:dep] exports=[] sources=[editable .]"},
      {"a member below the root is found by its path", usage_info, kMeta,
       R"({"projects":[{"path":"./q/../p/","iris":["urn:p"]}]})", "p",
       "app 1.2.0 publisher=Acme ids=[urn:p] usages=[urn:dep urn:dep] exports=[] sources=[editable .]"},
      {"a member under another path gives none", usage_info, kMeta,
       R"({"projects":[{"path":"q","iris":["urn:q"]}]})", "p",
       "app 1.2.0 publisher=Acme ids=[] usages=[urn:dep urn:dep] exports=[] sources=[editable .]"},
      {"no .project.json outside a workspace", "", kMeta, "", "p",
       "incomplete project <unknown input project>: missing info"},
      {"no .project.json in a workspace member", "", kMeta, R"({"projects":[{"path":".","iris":["urn:m"]}]})", "",
       "incomplete project `urn:m`: missing info"},
      {"no .meta.json", info_json("app"), "", "", "p", "incomplete project `app` 1.0.0: missing meta"},
      {"a version that is not SemVer", info_json("app", std::nullopt, "1.0"), kMeta, "", "p",
       "project ``app` 1.0` has invalid metadata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path dir = c.sub.empty() ? tmp.path() : tmp.path() / c.sub;
    fs::create_directories(dir);
    if (!c.info.empty()) write_text(dir / ".project.json", c.info);
    if (!c.meta.empty()) write_text(dir / ".meta.json", c.meta);
    // Written at the temporary root even when the project lies in `sub`, so for those cases
    // discovery has to climb from the project to find it.
    if (!c.workspace.empty()) write_text(tmp.path() / ".workspace.json", c.workspace);
    // Discovery needs one record file; the ones without .project.json keep .meta.json.
    auto result = setup(dir);
    if (!result) {
      EXPECT_EQ(result.error().message(), c.expected);
      continue;
    }
    // Setup puts only the project being locked into the lock; its dependencies are added once the
    // solver has run.
    ASSERT_EQ(result->lock.project.size(), 1u);
    const auto& e = result->lock.project[0];
    auto join = [](const std::vector<std::string>& v) {
      std::string s;
      for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
      return "[" + s + "]";
    };
    // The project itself is expected as a single editable source with path ".". A source of
    // another kind would appear as "other" and fail the comparison.
    std::vector<std::string> sources;
    for (const auto& s : e.sources)
      sources.push_back(std::holds_alternative<EditableSource>(s) ? "editable " + std::get<EditableSource>(s).editable
                                                                  : "other");
    const std::string got = e.name + " " + e.version + (e.publisher ? " publisher=" + *e.publisher : "") +
                            " ids=" + join(e.identifiers) + " usages=" + join(e.usages) + " exports=" +
                            join(e.exports) + " sources=" + join(sources);
    EXPECT_EQ(got, c.expected);
    // The parsed usages match the entry's texts in number, so the doubled "urn:dep" counts as two
    // in both.
    EXPECT_EQ(result->usages.size(), e.usages.size());
    EXPECT_EQ(result->lock.lock_version, "0.5");
  }
}

// The place is left empty and passed directly, because `setup` would run discovery on the missing
// directory first. The failure then comes from canonicalising the path, with the system's own
// error text.
TEST(LockSetupInput, MissingDirectory) {
  TempDir tmp;
  const fs::path missing = tmp.path() / "gone";
  Place context;
  auto result = lock_setup(request_of(missing, Config{}, kNoIndex, {}, context));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "failed to canonicalize path\n  `" + missing.string() + "`:\n  No such file or directory (os error 2)");
}

// Each identifier can be answered from one place only: "urn:dep" from the configured override,
// "urn:held" from the provided project. With no index, an answer for both means that both places
// are part of the resolver.
TEST(LockSetupResolver, OverridesThenMemoryThenCombined) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "p";
  write_project(dir);
  write_project(tmp.path() / "dep", info_json("dep"));
  const ProvidedProject held{"urn:held", *parse_project_info(info_json("held")), {}};
  auto result = setup(dir,
                      config_of("[[project]]\nidentifiers = [\"urn:dep\"]\nsources = [{ src_path = \"../dep\" }]\n"),
                      kNoIndex, {held});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->in_memory.contains("urn:held"));
  EXPECT_EQ(result->roots.project_root, dir);

  // Failures are turned into words in place of names, so a lookup that goes wrong shows in the
  // comparison what happened.
  auto names = [&](const std::string& iri) -> std::string {
    // The usage carries no version requirement and no context, so no candidate can drop out
    // because of its version.
    auto answer = result->resolver.resolve(
        UsageInContext{ResourceUsageG<iri::Iri, semver::VersionReq>{*iri::Iri::parse(iri), std::nullopt}, std::nullopt});
    if (!answer) return "error";
    using Outcome = solve::LockResolver::Outcome;
    auto* found = std::get_if<Outcome::Resolved>(&answer->value);
    if (!found) return "unresolved";
    std::string out;
    // The candidates are drawn one at a time until an empty optional, and each item can itself be
    // an error. Reading to the end also shows that no second candidate follows the expected one.
    while (auto item = found->candidates->next()) {
      if (!*item) return "error item";
      auto info = (*item)->get_info();
      out += (out.empty() ? "" : " ") + (info && *info ? (*info)->name : std::string("?"));
    }
    return out;
  };
  EXPECT_EQ(names("urn:dep"), "dep");
  EXPECT_EQ(names("urn:held"), "held");
}

// The whole command over directories: entries in canonical order, the
// configured override's source as written, and a solver failure kept
// recognisable inside the command's error.
TEST(LockCommand, LocksInCanonicalOrderAndKeepsTheSolverError) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "p";
  // The project declares "urn:z" first and the directory usage "../a" second, and is itself named
  // "p", so neither the order of declaration nor that of discovery gives the expected a, p, z.
  write_project(dir, R"({"name":"p","version":"1.0.0","usage":[{"resource":"urn:z"},)"
                     R"({"dir":"../a","publisher":"acme","name":"a"}]})");
  write_project(tmp.path() / "a", info_json("a", "acme"));
  write_project(tmp.path() / "z", info_json("z"));
  // There is no workspace here, so "../z" must reach the lock untouched.
  const Config config = config_of("[[project]]\nidentifiers = [\"urn:z\"]\nsources = [{ src_path = \"../z\" }]\n");
  auto locked = command_lock(request_of(dir, config, kNoIndex, {}, context_of(dir)));
  ASSERT_TRUE(locked) << locked.error().message();
  std::vector<std::string> names;
  for (const auto& entry : locked->lock.project) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "p", "z"}));
  EXPECT_EQ(locked->lock.project.back().identifiers, std::vector<std::string>{"urn:z"});
  ASSERT_EQ(locked->lock.project.back().sources.size(), 1u);
  EXPECT_EQ(std::get<LocalSrcSource>(locked->lock.project.back().sources[0]).src_path, "../z");

  // The same directory gets a new record with a usage that nothing can answer: the configuration
  // is empty and no index is asked. The solver has to report it.
  write_project(dir, R"({"name":"p","version":"1.0.0","usage":[{"resource":"urn:unknown"}]})");
  auto failed = command_lock(request_of(dir, Config{}, kNoIndex, {}, context_of(dir)));
  ASSERT_FALSE(failed);
  // The error is unwrapped layer by layer: the run's Project error holds a command error, whose
  // LockError holds the solver's. The null checks are fatal because each next step dereferences
  // the pointer.
  const auto* project = failed.error().get_if<LockRunError::Project>();
  ASSERT_NE(project, nullptr);
  const auto* lock_error = project->err.get_if<LockCommandError<resolve::SourceProjectError>::LockError>();
  ASSERT_NE(lock_error, nullptr);
  EXPECT_TRUE(lock_error->err.holds<solve::LockError::Solver>()) << failed.error().debug();
}

// The lock file takes the place of a link found at its path: a dangling
// link does not make a file wherever it points, a link to a file leaves
// that file as it was.
TEST(LockCommand, ALinkAtTheLockFileIsReplaced) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "p";
  write_project(dir, info_json("p"));
  write_text(tmp.path() / "victim.toml", "keep me");
  // The first target does not exist and the second holds text, so the two rounds cover a dangling
  // link and a live one.
  for (const fs::path& to : {tmp.path() / "elsewhere.toml", tmp.path() / "victim.toml"}) {
    SCOPED_TRACE(to.string());
    // The first round leaves a regular file here, which would make creating the next link fail.
    // When nothing is there, `remove` returns false without an error.
    fs::remove(dir / "kestro-lock.toml");
    fs::create_symlink(to, dir / "kestro-lock.toml");
    LockRequest request = request_of(dir, Config{}, kNoIndex, {}, context_of(dir));
    // `request_of` leaves writing off, so it has to be turned on before the request is handed
    // over.
    request.write = true;
    auto locked = command_lock(std::move(request));
    ASSERT_TRUE(locked) << locked.error().message();
    // `is_symlink` looks at the entry itself and does not follow it; reading the file afterwards
    // would succeed through a link too.
    EXPECT_FALSE(fs::is_symlink(dir / "kestro-lock.toml"));
    EXPECT_NE(read_bytes(dir / "kestro-lock.toml").find("name = \"p\""), std::string::npos);
  }
  // Checked after both rounds: writing through the dangling link would have created this file, and
  // writing through the other would have changed the victim's text.
  EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere.toml"));
  EXPECT_EQ(read_bytes(tmp.path() / "victim.toml"), "keep me");
}

// A member below the workspace root locks its configured sibling under the
// path the sync reads from the workspace root.
TEST(LockCommand, AWorkspaceMemberLocksItsSiblingFromTheWorkspaceRoot) {
  TempDir tmp;
  // The temporary directory may be reached through a symbolic link. Starting from its canonical
  // path gives the project and the workspace root one spelling.
  const fs::path ws = fs::canonical(tmp.path());
  const fs::path dir = ws / "app";
  write_project(dir, R"({"name":"p","version":"1.0.0","usage":[{"resource":"urn:z"}]})");
  write_project(ws / "z", info_json("z"));
  write_text(ws / ".workspace.json", R"({"projects":[{"path":"app","iris":["urn:app"]}]})");
  const Config config = config_of("[[project]]\nidentifiers = [\"urn:z\"]\nsources = [{ src_path = \"../z\" }]\n");
  auto locked = command_lock(request_of(dir, config, kNoIndex, {}, context_of(dir)));
  ASSERT_TRUE(locked) << locked.error().message();
  // The project "p" and its sibling "z", in that order, which is why the checks below take the
  // last entry.
  ASSERT_EQ(locked->lock.project.size(), 2u);
  ASSERT_EQ(locked->lock.project.back().sources.size(), 1u);
  // "../z" read from ws/app is ws/z, which is "z" from the workspace root.
  EXPECT_EQ(std::get<LocalSrcSource>(locked->lock.project.back().sources[0]).src_path, "z");
}

}  // namespace
}  // namespace kestro::commands::lock_setup_test
