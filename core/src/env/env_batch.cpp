#include "kestro/env/env_batch.hpp"

#include <algorithm>
#include <cerrno>
#include <random>

#include <fmt/format.h>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"

namespace kestro::env {

namespace {

constexpr std::string_view kStagingPrefix = ".kestro-staging-";
constexpr std::size_t kStagingDigits = 6;

}  // namespace

EnvStaging::EnvStaging(std::shared_ptr<const OwnedTree> environment, std::string name)
    : environment_(std::move(environment)), name_(std::move(name)), path_(environment_->at(name_)) {}

std::expected<EnvStaging, FsIoError> EnvStaging::create(std::shared_ptr<const OwnedTree> environment) {
  // Drawn afresh each time: a generator seeded once would give every
  // process forked from one parent the same names, and staging directories
  // that killed ones left would use up the attempts.
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    std::string name = fmt::format("{}{:06x}", kStagingPrefix, random() & 0xFFFFFFu);
    auto made = environment->create_dir(name, 0700);
    if (made) return EnvStaging(std::move(environment), std::move(name));
    const auto* mkdir = made.error().get_if<FsIoError::MkDir>();
    if (mkdir == nullptr || mkdir->io.code() != EEXIST || attempt == 15) return std::unexpected(std::move(made.error()));
  }
}

EnvStaging::~EnvStaging() {
  if (!environment_) return;
  if (auto removed = environment_->remove_all(name_); !removed)
    log::debug(log::targets::kLocalDirectory, "{}", removed.error().message());
}

std::expected<fs::path, FsIoError> EnvStaging::make_dir(const std::string& name) const {
  const fs::path relative = fs::path(name_) / name;
  if (auto made = environment_->create_dir(relative); !made) return std::unexpected(std::move(made.error()));
  return environment_->at(relative);
}

std::expected<std::shared_ptr<const OwnedTree>, FsIoError> EnvStaging::tree() const {
  if (!tree_) {
    auto opened = environment_->subtree(name_);
    if (!opened) return std::unexpected(std::move(opened.error()));
    tree_ = std::make_shared<const OwnedTree>(std::move(*opened));
  }
  return tree_;
}

bool is_staging_name(std::string_view name) {
  if (!name.starts_with(kStagingPrefix) || name.size() != kStagingPrefix.size() + kStagingDigits) return false;
  return std::ranges::all_of(name.substr(kStagingPrefix.size()),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

// The environment's directory for its rewrites of `env.toml`; none (every
// write failing) when it could not be opened.
const OwnedDir& environment_dir(const OwnedTree* environment) {
  static const OwnedDir kNone;
  return environment != nullptr ? environment->dir() : kNone;
}

}  // namespace

EnvBatchState::EnvBatchState(const OwnedTree* environment, const fs::path& metadata_path)
    : rewrites(environment_dir(environment), std::string(kEnvMetadataFile),
               environment != nullptr ? environment->at(kEnvMetadataFile) : metadata_path) {}

EnvBatch::EnvBatch(const LocalDirectoryEnv& env) : env_(env) {
  auto tree = env_tree(env_);
  env_.batch = std::make_shared<EnvBatchState>(tree ? tree->get() : nullptr, env_.metadata_path());
  if (!tree) env_.batch->unopened = std::move(tree.error());
}

EnvBatch::~EnvBatch() { env_.batch.reset(); }

}  // namespace kestro::env
