#include "plovik/tables/session/warm_drivers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/python_fixture.hpp"
#include "test_support.hpp"

namespace plovik::tables::warm_drivers_test {
namespace {

namespace fs = std::filesystem;
using kestro::TempDir;

std::optional<std::vector<std::string>> published_files(SessionState& state) {
  std::lock_guard lock(state.published_files_mutex);
  return state.published_files;
}

std::size_t registered_elements(SessionState& state) {
  return state.registry.elements.with([](auto& map) { return map.size(); });
}

class WarmRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = fs::canonical(dir_.path()).string() + "/a.sysml";
    std::ofstream(file_) << "package A;\n";
  }
  // Fills the registry and the matrix cache as a rendered matrix would.
  void fill_registry() {
    cache_matrix(state_, "V", state_.current_tag(), MatrixData{});
    register_elements(state_, {{"id", api::ObjectRef::steal(PyLong_FromLong(1))}});
  }

  TempDir dir_;
  std::string file_;
  SessionState state_;
  WarmModelSlot slot_;
};

TEST_F(WarmRequestTest, ARebuildThatKeepsTheDigestStillEmptiesTheMatrixCache) {
  auto warm = warm_request({file_}, state_, slot_);
  ASSERT_TRUE(warm) << warm.error().message();
  EXPECT_EQ(state_.generation.load(), 1u);
  EXPECT_EQ(published_files(state_), std::vector<std::string>{file_});
  EXPECT_NE((*warm)->content_digest, ContentDigest{});
  fill_registry();
  // Another standard-library root: rebuilt over the same files, so the
  // digest and the generation stay, and only emptying the registry keeps
  // the old matrix from being served.
  store_session_stdlib_root(state_, std::string(PLOVIK_ENGINE_STANDIN_DIR) + "/_plovik/stdlib");
  auto rebuilt = warm_request({file_}, state_, slot_);
  ASSERT_TRUE(rebuilt) << rebuilt.error().message();
  EXPECT_TRUE(slot_->stdlib_root);
  EXPECT_EQ(state_.generation.load(), 1u);
  EXPECT_FALSE(cached_matrix(state_, "V", state_.current_tag()));
  EXPECT_EQ(registered_elements(state_), 0u);
}

TEST_F(WarmRequestTest, AFailedRebuildLeavesModelRegistryAndPublicationAlone) {
  ASSERT_TRUE(warm_request({file_}, state_, slot_));
  fill_registry();
  api::ObjectRef model = slot_->model;
  std::string missing = dir_.path().string() + "/missing.sysml";
  auto failed = warm_request({file_, missing}, state_, slot_);
  ASSERT_FALSE(failed);
  PyErr_Clear();
  EXPECT_EQ(slot_->model.get(), model.get());
  EXPECT_EQ(slot_->paths, std::vector<std::string>{file_});
  EXPECT_EQ(published_files(state_), std::vector<std::string>{file_});
  EXPECT_EQ(state_.generation.load(), 1u);
  EXPECT_TRUE(cached_matrix(state_, "V", state_.current_tag()));
  EXPECT_EQ(registered_elements(state_), 1u);
  // The same request again reuses the kept model.
  auto reused = warm_request({file_}, state_, slot_);
  ASSERT_TRUE(reused);
  EXPECT_EQ((*reused)->model.get(), model.get());
}

}  // namespace
}  // namespace plovik::tables::warm_drivers_test
