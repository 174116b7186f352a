/*
 * Checks how a hierarchical table view becomes a plan, from collecting the root definition through
 * building the feature forest to planning the shown nodes. A fixture loads one model per suite,
 * and the tests look up views and elements in it by qualified name. Most tests run the whole build
 * and compare the forest and the plan as short strings, while a few call single steps directly
 * with a builder or pass they set up themselves. Failures, the stop signal, feature loops and the
 * depth limit each have their own test.
 */
#include "plovik/tables/tables/hierarchy_plan.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kestro/utils/log.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/model/feature_tree.hpp"
#include "plovik/tables/model/model_services.hpp"
#include "plovik/tables/matrices/matrix_notes.hpp"
#include "support/chain_fixture.hpp"

namespace plovik::tables::hierarchy_plan_test {
namespace {

using plovik::testing::element_named;
using plovik::testing::eval_python;
using plovik::testing::load_model;
using plovik::testing::run_python;

// The checkpoint of a test: fails once `allowed` checks have passed.
class CountingCheckpoint : public Checkpoint {
 public:
  // A negative limit never stops the build. With a limit of 0 the first check fails. With 7, seven
  // checks pass and the eighth fails.
  explicit CountingCheckpoint(int allowed = -1) : allowed_(allowed) {}
  TablesResult<void> check() override {
    // Counted before the limit is tested, so `checks` includes the call that fails.
    ++checks;
    if (allowed_ >= 0 && checks > allowed_) return std::unexpected(TablesError(TablesError::Message{"stopped"}));
    return {};
  }
  int checks = 0;

 private:
  int allowed_;
};

// Both a failed read and a missing name give "?", so a lookup problem appears as a mismatch in the
// compared string.
std::string name_of(const api::ObjectRef& element) {
  auto name = api::get_name(element.get());
  return name && *name ? **name : std::string("?");
}

std::string id_of(const std::string& name) {
  auto id = read_element_id_text(element_named(name));
  return id ? *id : std::string("?");
}

// A forest as "feature(child child) feature", features by name.
std::string forest_shape(const std::vector<FeatureTreeNode>& nodes, const ElementRegistry& registry) {
  std::string text;
  for (const FeatureTreeNode& node : nodes) {
    if (!text.empty()) text += " ";
    auto found = registry.find(node.id);
    text += found == registry.end() ? "?" : name_of(found->second);
    // "!" marks a feature without a single definition to show. That covers features with none,
    // features with several, and the leaf that closes a loop.
    if (!node.definition) text += "!";
    if (!node.children.empty()) text += "(" + forest_shape(node.children, registry) + ")";
  }
  return text;
}

// Planned nodes as "feature:Definition(children)", "*" marking repeated ones.
std::string plan_shape(const std::vector<PlanNode>& nodes) {
  std::string text;
  for (const PlanNode& node : nodes) {
    if (!text.empty()) text += " ";
    // A node without a context feature is printed with "-" before the colon.
    text += (node.context ? name_of(*node.context) : std::string("-")) + ":" + name_of(node.element);
    if (node.repeated) text += "*";
    if (!node.children.empty()) text += "(" + plan_shape(node.children) + ")";
  }
  return text;
}

// tests/data/hierarchy/plan.sysml with the bundled library and
// plan_library.sysml as standard-library documents.
class HierarchyPlanTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { load("load_model(['hierarchy/plan.sysml'], stdlib=[STDLIB, 'hierarchy/plan_library.sysml'])"); }
  static void TearDownTestSuite() { unload(); }

  static void load(const std::string& call) {
    // The standard library handle is read from the loaded model, so the model has to come first.
    // If the assertion below fails, load returns early and `stdlib_` stays null, which unload can
    // still delete.
    model_ = new api::Model(load_model(call));
    auto lib = api::get_lib(model_->get());
    ASSERT_TRUE(lib);
    stdlib_ = new api::Stdlib(std::move(*lib));
  }
  static void unload() {
    // Released in the reverse order of load, with the library handle going before the model it was
    // read from.
    delete stdlib_;
    delete model_;
    stdlib_ = nullptr;
    model_ = nullptr;
  }

  static api::ViewUsage view(const std::string& name) {
    auto view = api::extract_view_usage(element_named(name));
    EXPECT_TRUE(view) << name;
    return std::move(*view);
  }

  // Returns the error to the caller, for tests that expect a failure or count checks. Tests that
  // need a finished plan use built, which turns an error into an exception carrying the view's
  // name.
  static TablesResult<HierarchyPlan> build(const std::string& name, Checkpoint& checkpoint) {
    return build_hierarchy(view(name), name, *stdlib_, checkpoint);
  }
  static HierarchyPlan built(const std::string& name) {
    CountingCheckpoint checkpoint;
    auto plan = build(name, checkpoint);
    if (!plan) throw std::runtime_error(name + ": " + plan.error().message());
    return std::move(*plan);
  }

  // Shared by the tests of a suite, and also by the suites derived from this class. Because load
  // overwrites both pointers without freeing them, each suite has to unload before the next one
  // loads.
  static api::Model* model_;
  static api::Stdlib* stdlib_;
};
api::Model* HierarchyPlanTest::model_ = nullptr;
api::Stdlib* HierarchyPlanTest::stdlib_ = nullptr;

// The two views differ only in whether the reference feature `driver` appears. Both `wheel` and
// `spare` are of type Wheel, so its count is 2 and both nodes carry "*", the first one included.
// Engine and Piston occur once and are therefore absent from the counts.
TEST_F(HierarchyPlanTest, TopLevelNodesLeaveOutLibraryTraceabilityAndReferenceFeatures) {
  struct Case {
    const char* view;
    const char* forest;
    const char* plan;
  };
  for (const Case& c : {
           Case{"Plan::CarTree", "engine(piston) wheel spare",
                "engine:Engine(piston:Piston) wheel:Wheel* spare:Wheel*"},
           Case{"Plan::CarTreeWithReferences", "engine(piston) wheel spare driver",
                "engine:Engine(piston:Piston) wheel:Wheel* spare:Wheel* driver:Driver"},
       }) {
    HierarchyPlan plan = built(c.view);
    EXPECT_EQ(forest_shape(plan.forest, plan.builder.element_registry), c.forest) << c.view;
    EXPECT_EQ(plan_shape(plan.nodes), c.plan) << c.view;
    EXPECT_EQ(name_of(plan.root), "Car");
    EXPECT_EQ(plan.repeated_definitions, (DefinitionCounts{{id_of("Plan::Wheel"), 2}})) << c.view;
    EXPECT_TRUE(plan.builder.circular_references.empty());
    EXPECT_TRUE(plan.builder.depth_limited.empty());
  }

  // A node's key is its path of feature ids, then its definition's id.
  HierarchyPlan plan = built("Plan::CarTree");
  // The sizes are asserted because the lines below index into these vectors.
  ASSERT_EQ(plan.nodes.size(), 3u);
  ASSERT_EQ(plan.nodes[0].children.size(), 1u);
  // Only the last definition takes part in the key. For `piston` that is the id of `engine`, the
  // id of `piston`, then the id of Piston, with nothing for Engine.
  EXPECT_EQ(plan.nodes[0].children[0].key, id_of("Plan::Car::engine") + "/" + id_of("Plan::Engine::piston") + "/" +
                                               id_of("Plan::Piston"));
  EXPECT_EQ(plan.nodes[1].key, id_of("Plan::Car::wheel") + "/" + id_of("Plan::Wheel"));
}

// Reads the stages back from the profiling log, so the capture has to exist before the build
// starts.
TEST_F(HierarchyPlanTest, TheThreeStagesAreTimedInOrderWithTheirCounts) {
  kestro::log::ScopedCapture capture;
  built("Plan::CarTree");
  std::vector<std::string> stages;
  for (const kestro::log::Record& record : capture.records()) {
    if (record.target != "plovik::profiling") continue;
    std::string shown;
    for (const kestro::log::Field& field : record.fields) {
      // The duration differs from run to run, so it is left out and the remaining fields are
      // joined with spaces.
      if (field.name != "ms") shown += (shown.empty() ? "" : " ") + kestro::log::field_text(field.value);
    }
    stages.push_back(shown);
  }
  // Three top-level nodes are built and planned.
  EXPECT_EQ(stages, (std::vector<std::string>{"collect_root", "build_feature_tree 3", "plan_pass 3"}));
}

// The wide view adds `shape` and `owner` at their own places around `beam`, not at the end, so the
// order of features is checked as well.
TEST_F(HierarchyPlanTest, NestedAbstractAndReferenceUsagesShowOnlyWhenTheViewIncludesThem) {
  HierarchyPlan narrow = built("Plan::BikeTree");
  EXPECT_EQ(forest_shape(narrow.forest, narrow.builder.element_registry), "frame(beam)");
  HierarchyPlan wide = built("Plan::BikeTreeWide");
  EXPECT_EQ(forest_shape(wide.forest, wide.builder.element_registry), "frame(shape beam owner)");
  EXPECT_EQ(plan_shape(wide.nodes), "frame:Frame(shape:Shape beam:Bolt owner:Driver)");
}

// Follows the ids of one builder through three walks. An id starts as pending, moves to seen when
// its definition is first met, and becomes repeated on a second meeting. The walks share the
// builder and depend on their order, since the second finds repeats only because the first has
// already seen both ids.
TEST_F(HierarchyPlanTest, AxisDefinitionsArePendingSeenThenRepeated) {
  using Ids = std::unordered_set<std::string>;
  FeatureTreeBuilder builder(Ids{id_of("Plan::Bolt"), id_of("Plan::Nut"), id_of("Plan::Driver")}, FeatureTreeFlags{});
  FeaturePathSet path;
  auto feature = [](const std::string& name) { return *api::extract_feature(element_named(name)); };

  auto bare = collect_tree_children(feature("Plan::Kit::bare"), path, builder);
  ASSERT_TRUE(bare && *bare);
  // A walk takes its features off the path again when it ends, so the same path object can serve
  // the next walk.
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(builder.seen_definition_ids, (Ids{id_of("Plan::Bolt"), id_of("Plan::Nut")}));
  // Nothing under `bare` is a Driver, so that id is still waiting.
  EXPECT_EQ(builder.pending_definition_ids, Ids{id_of("Plan::Driver")});
  EXPECT_TRUE(builder.repeated_definition_ids.empty());

  // `twice` itself has two definitions and counts for neither.
  auto twice = collect_tree_children(feature("Plan::Kit::twice"), path, builder);
  ASSERT_TRUE(twice && *twice);
  EXPECT_FALSE((*twice)->definition);
  EXPECT_EQ(builder.repeated_definition_ids, (Ids{id_of("Plan::Bolt"), id_of("Plan::Nut")}));
  EXPECT_EQ(builder.pending_definition_ids, Ids{id_of("Plan::Driver")});

  // A reference usage is visited when it is the root of a walk.
  auto driver = collect_tree_children(feature("Plan::Car::driver"), path, builder);
  ASSERT_TRUE(driver && *driver);
  // Driver was the last pending id, and meeting it at the root of this walk empties the set.
  EXPECT_TRUE(builder.pending_definition_ids.empty());
  EXPECT_TRUE(path.empty());
}

// The filter acts on the plan and not on the forest, which is why `motor` and its piston still
// stand in the forest shape while the plan holds only the bolt.
TEST_F(HierarchyPlanTest, FilteredDefinitionsAndFeaturesWithoutOneDefinitionShapeThePlan) {
  // The hidden engine is dropped with its piston; the filter keeps both
  // Rig and the bolt.
  HierarchyPlan rig = built("Plan::RigTree");
  EXPECT_EQ(forest_shape(rig.forest, rig.builder.element_registry), "motor(piston) bolt");
  EXPECT_EQ(plan_shape(rig.nodes), "bolt:Bolt");
  EXPECT_EQ(rig.root_filter_errors, 0u);
  EXPECT_EQ(rig.plan_filter_errors, 0u);

  // `bare` has no definition and `twice` two: each shows only its first
  // planned child. The dropped children still count as occurrences of
  // their definitions.
  HierarchyPlan kit = built("Plan::KitTree");
  EXPECT_EQ(forest_shape(kit.forest, kit.builder.element_registry), "bare!(one two) twice!(inner outer)");
  // Both nodes carry "*" although each definition appears once in the plan, because the counts
  // come from the forest, where Bolt and Nut each occur twice.
  EXPECT_EQ(plan_shape(kit.nodes), "one:Bolt* inner:Nut*");
  EXPECT_EQ(kit.repeated_definitions, (DefinitionCounts{{id_of("Plan::Bolt"), 2}, {id_of("Plan::Nut"), 2}}));
  // `bare` has no node of its own, yet its id stays in the key of the child shown in its place.
  EXPECT_EQ(kit.nodes[0].key,
            id_of("Plan::Kit::bare") + "/" + id_of("Plan::Kit::bare::one") + "/" + id_of("Plan::Bolt"));
}

// Under `front` the walk goes through `b` and `back` and then meets `b` again. That second `b`
// becomes a leaf without definition or children, so the plan has no node for it.
TEST_F(HierarchyPlanTest, AFeatureMetAgainOnItsOwnPathIsOneLeafAndOneMention) {
  HierarchyPlan plan = built("Plan::LoopTree");
  EXPECT_EQ(forest_shape(plan.forest, plan.builder.element_registry), "front(b(back(b!))) rear(b(back(b!)))");
  EXPECT_EQ(plan_shape(plan.nodes), "front:LoopA*(b:LoopB*(back:LoopA*)) rear:LoopA*(b:LoopB*(back:LoopA*))");
  // The loop is closed under both `front` and `rear`, but the feature is recorded once.
  EXPECT_EQ(plan.builder.circular_references,
            (std::vector<ElementMention>{{"b", "Plan::LoopA::b", "PartUsage"}}));
  // LoopA is counted for `front`, `rear` and the `back` below each, which makes 4. LoopB is
  // counted for one `b` under each top feature, and the closing leaves add nothing.
  EXPECT_EQ(plan.repeated_definitions,
            (DefinitionCounts{{id_of("Plan::LoopA"), 4}, {id_of("Plan::LoopB"), 2}}));
}

TEST_F(HierarchyPlanTest, ARootThatIsNotOneTypeFails) {
  struct Case {
    const char* view;
    const char* message;
  };
  for (const Case& c : {
           Case{"Plan::TwoRoots",
                "HierarchicalTableView \"Plan::TwoRoots\" must expose exactly one Definition; got 2."},
           Case{"Plan::NoRoot", "HierarchicalTableView \"Plan::NoRoot\" must expose exactly one Definition; got 0."},
           Case{"Plan::PackageRoot", "internal error: HierarchicalTableView root element is not a Type"},
       }) {
    CountingCheckpoint checkpoint;
    auto plan = build(c.view, checkpoint);
    ASSERT_FALSE(plan) << c.view;
    EXPECT_EQ(plan.error().message(), c.message);
    // The root is settled before the checkpoint is first asked, so these failures leave the count
    // at 0.
    EXPECT_EQ(checkpoint.checks, 0) << c.view;
  }
}

TEST_F(HierarchyPlanTest, TheCheckpointIsAskedPerTopLevelFeatureAndNodeAndItsErrorEndsTheBuild) {
  // Six features of Car are asked about (the library feature is the
  // seventh), then the three planned nodes.
  CountingCheckpoint passing;
  ASSERT_TRUE(build("Plan::CarTree", passing));
  EXPECT_EQ(passing.checks, 7 + 3);

  // A limit of 0 stops at the first feature. A limit of 7 lets all feature checks pass and stops
  // at the eighth, the first planned node, so the error is seen to come through from both stages.
  for (int allowed : {0, 7}) {
    CountingCheckpoint stopping(allowed);
    auto plan = build("Plan::CarTree", stopping);
    ASSERT_FALSE(plan) << allowed;
    EXPECT_EQ(plan.error().message(), "stopped");
  }
}

// The pass remembers which paths it has planned, so the three calls must share one. It starts
// fresh here, which is why `engine` can be planned again although built has already done so in its
// own pass.
TEST_F(HierarchyPlanTest, APathMetTwiceIsPlannedOnce) {
  HierarchyPlan plan = built("Plan::CarTree");
  std::unordered_set<std::string> labels;
  std::uint32_t errors = 0;
  PlanPass pass{plan.repeated_definitions, labels, view("Plan::CarTree"), *stdlib_, plan.builder.element_registry,
                errors};
  const FeatureTreeNode& engine = plan.forest.front();
  auto first = plan_node(engine, std::nullopt, pass);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(plan_shape({**first}), "engine:Engine(piston:Piston)");
  auto again = plan_node(engine, std::nullopt, pass);
  // A path already planned is no error: the call succeeds and holds no node.
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  // Under another parent the same feature is another path.
  auto elsewhere = plan_node(engine, std::string("elsewhere"), pass);
  ASSERT_TRUE(elsewhere && *elsewhere);
  EXPECT_EQ((*elsewhere)->key, "elsewhere/" + id_of("Plan::Car::engine") + "/" + id_of("Plan::Engine"));
}

// The result separates a single path, several paths and none. Wheel is reached through `wheel` and
// `spare` and so gives several, while no feature of this tree is a Bolt. A single path lists
// feature ids from the top down, without the definition's id.
TEST_F(HierarchyPlanTest, DefinitionPathsAreNoneOneOrSeveral) {
  HierarchyPlan plan = built("Plan::CarTree");
  EXPECT_EQ(find_definition_path(plan.forest, id_of("Plan::Piston")),
            DefinitionPath(std::vector<std::string>{id_of("Plan::Car::engine"), id_of("Plan::Engine::piston")}));
  EXPECT_EQ(find_definition_path(plan.forest, id_of("Plan::Engine")),
            DefinitionPath(std::vector<std::string>{id_of("Plan::Car::engine")}));
  EXPECT_EQ(find_definition_path(plan.forest, id_of("Plan::Wheel")), DefinitionPath(SeveralDefinitionPaths{}));
  EXPECT_EQ(find_definition_path(plan.forest, id_of("Plan::Bolt")), DefinitionPath(std::monostate{}));

  // Paths of one tree run from the matching node upwards.
  EXPECT_EQ(collect_definition_paths(plan.forest.front(), id_of("Plan::Piston")),
            (std::vector<std::vector<std::string>>{{id_of("Plan::Engine::piston"), id_of("Plan::Car::engine")}}));
}

// The fake usage offers a number where a definition is expected. The message names the Python type
// of the item, so a wrong object can be recognised from the error alone.
TEST(UsageDefinition, ItemsThatAreNoElementsAreAnInternalError) {
  load_model("load_model([], stdlib=[STDLIB])");
  run_python(
      "class FakeDefinitions:\n"
      "    def collect(self):\n"
      "        return [7]\n"
      "class FakeUsage:\n"
      "    definitions = FakeDefinitions()\n");
  auto answer = usage_definition(eval_python("FakeUsage()"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "internal error: expected Element in definitions iterator, got: <class 'int'>");
}

// A generated chain of definitions `D0` to `D512`, each `Di` holding
// `ni : D(i+1)`; `Deep513` starts the chain at `D0`, `Deep512` at `D1`.
class DeepTree : public HierarchyPlanTest {
 protected:
  // Replaces the base suite's setup, so plan.sysml is not loaded here. The file must be written
  // before load reads it, and `deep_dir` stays a Python global so that the directory lasts until
  // the teardown.
  static void SetUpTestSuite() {
    run_python(
        "import tempfile, pathlib\n"
        "deep_dir = tempfile.TemporaryDirectory()\n"
        "lines = ['package Deep {', '    private import PlovikViews::TableViewDefinitions::*;']\n"
        "for i in range(512):\n"
        "    lines.append(f'    part def D{i} {{ part n{i} : D{i + 1}; }}')\n"
        "lines += ['    part def D512;',\n"
        "          '    part def Deep513 { part top : D0; }', '    part def Deep512 { part top : D1; }',\n"
        "          '    view Tree513 : HierarchicalTableView { expose Deep513; }',\n"
        "          '    view Tree512 : HierarchicalTableView { expose Deep512; }', '}']\n"
        "deep_file = pathlib.Path(deep_dir.name) / 'deep.sysml'\n"
        "deep_file.write_text('\\n'.join(lines) + '\\n')\n");
    load("load_model([deep_file], stdlib=[STDLIB])");
  }
  static void TearDownTestSuite() {
    unload();
    run_python("deep_dir.cleanup()\n");
  }

  // Following the first child is enough, since each definition in the chain holds at most one
  // feature. An empty plan has depth 0.
  static std::size_t depth(const std::vector<PlanNode>& nodes) {
    std::size_t levels = 0;
    for (const PlanNode* node = nodes.empty() ? nullptr : &nodes.front(); node != nullptr;
         node = node->children.empty() ? nullptr : &node->children.front()) {
      ++levels;
    }
    return levels;
  }
};

// From Deep513, `top` is level 1 and `n0` level 2, so `n510` is level 512 and `n511` would be
// level 513. Starting at `D1` moves everything up by one, which puts `n511` exactly on the limit
// with nothing left out.
TEST_F(DeepTree, The513thLevelIsLeftOutAndMentioned) {
  HierarchyPlan deep = built("Deep::Tree513");
  EXPECT_EQ(depth(deep.nodes), 512u);
  EXPECT_EQ(deep.builder.depth_limited, (std::vector<ElementMention>{{"n511", "Deep::D511::n511", "PartUsage"}}));
  auto note = depth_limit_note(deep.builder.depth_limited);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->kind, TableNoteKind::DepthLimit);
  EXPECT_EQ(note->message,
            "The model nests features deeper than the supported maximum of 512 levels; 1 feature(s) (first: `n511`) "
            "and everything below them were omitted from this view.");
  EXPECT_EQ(note->count, 1u);
  EXPECT_TRUE(note->flag);

  HierarchyPlan fits = built("Deep::Tree512");
  EXPECT_EQ(depth(fits.nodes), 512u);
  EXPECT_TRUE(fits.builder.depth_limited.empty());
}

// The first feature is the one with the smallest qualified name, here `P::a::y`, though the
// message shows its short name. Neither input order, which would give `z`, nor short names, which
// would give `x`, leads to `y`. An empty list gives no note.
TEST(DepthLimitNote, NamesTheFirstFeatureByQualifiedName) {
  EXPECT_FALSE(depth_limit_note({}));
  auto note = depth_limit_note({{"z", "P::b::z", "PartUsage"}, {"y", "P::a::y", "PartUsage"}, {"x", "P::c::x", "PartUsage"}});
  ASSERT_TRUE(note);
  EXPECT_EQ(note->message,
            "The model nests features deeper than the supported maximum of 512 levels; 3 feature(s) (first: `y`) "
            "and everything below them were omitted from this view.");
  EXPECT_EQ(note->count, 3u);
}

}  // namespace
}  // namespace plovik::tables::hierarchy_plan_test
