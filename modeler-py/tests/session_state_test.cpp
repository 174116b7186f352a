/*
 * Checks what a session keeps: which registration wins, what a matrix cache hit needs and what
 * clearing removes. A cached matrix is found by view name together with a tag of session id and
 * generation. Each test builds its own SessionState, so no entries carry over.
 */
#include "plovik/tables/session/session_state.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "plovik/tables/matrices/probe_namespace.hpp"

namespace plovik::tables::session_state_test {
namespace {

// The label is what the tests read back to tell which matrix they got.
MatrixData one_row_matrix(std::string label) {
  MatrixData m;
  m.rows.push_back({"r", std::move(label), "R", std::nullopt, std::nullopt});
  return m;
}

TEST(SessionState, IdsAreRandomVersion4Uuids) {
  SessionState a, b;
  EXPECT_NE(a.session_id, b.session_id);
  // The fixed 4 is the UUID version and [89ab] its variant. regex_match has to cover the whole
  // string, so no anchors are needed.
  EXPECT_TRUE(std::regex_match(a.session_id,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << a.session_id;
  EXPECT_EQ(virtual_test_namespace_source().size(), 43u);
}

TEST(SessionState, LaterRegistrationsWinAndTagsMustMatch) {
  SessionState state;
  // PyLong_FromLong returns a new reference, which steal takes over without another increment. The
  // numbers must differ: CPython shares small ints and the check below compares pointers, so equal
  // ones would pass whichever was kept.
  api::ObjectRef first = api::ObjectRef::steal(PyLong_FromLong(1));
  api::ObjectRef second = api::ObjectRef::steal(PyLong_FromLong(2));
  register_elements(state, {{"id", first}});
  register_elements(state, {{"id", second}});
  state.registry.elements.with([&](auto& map) {
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("id").get(), second.get());
  });

  MatrixCacheTag tag = state.current_tag();
  cache_matrix(state, "V", tag, one_row_matrix("old"));
  cache_matrix(state, "V", tag, one_row_matrix("new"));
  auto hit = cached_matrix(state, "V", tag);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->rows[0].label, "new");

  // One part is wrong at a time: the view name, the generation, then the session id. Any one of
  // them is enough for a miss.
  EXPECT_FALSE(cached_matrix(state, "W", tag));
  EXPECT_FALSE(cached_matrix(state, "V", MatrixCacheTag{tag.session_id, tag.generation + 1}));
  EXPECT_FALSE(cached_matrix(state, "V", MatrixCacheTag{"another session", tag.generation}));
}

TEST(SessionState, ClearingEmptiesEveryMap) {
  SessionState state;
  // Fills the registry first, as the checks for emptiness would prove nothing on a new session.
  register_elements(state, {{"id", api::ObjectRef::steal(PyLong_FromLong(1))}});
  register_matrix_context(state, "V", nullptr, "ctx");
  record_view_exposure(state, "V", {"id"});
  record_repeated_definitions(state, "V", {{"d", 2}});
  cache_matrix(state, "V", state.current_tag(), one_row_matrix("m"));
  clear_element_registry(state);
  ViewRegistry& r = state.registry;
  EXPECT_TRUE(r.elements.with([](auto& m) { return m.empty(); }));
  EXPECT_TRUE(r.matrix_contexts.with([](auto& m) { return m.empty(); }));
  EXPECT_TRUE(r.matrix_context_texts.with([](auto& m) { return m.empty(); }));
  EXPECT_TRUE(r.view_exposure.with([](auto& m) { return m.empty(); }));
  EXPECT_TRUE(r.repeated_definitions.with([](auto& m) { return m.empty(); }));
  EXPECT_TRUE(r.matrix_cache.with([](auto& m) { return m.empty(); }));
  // Uses the tag as it stands after clearing, so the miss can't be put down to an outdated tag.
  EXPECT_FALSE(cached_matrix(state, "V", state.current_tag()));
}

TEST(SessionState, StdlibRootIsStoredAndRead) {
  SessionState state;
  EXPECT_FALSE(read_session_stdlib_root(state));
  store_session_stdlib_root(state, "/lib/std");
  // An empty optional never equals a value, so this also shows that a root is present.
  EXPECT_EQ(read_session_stdlib_root(state), "/lib/std");
}

}  // namespace
}  // namespace plovik::tables::session_state_test
