#include "kestro/auth/policy.hpp"

#include <atomic>
#include <exception>
#include <mutex>

#include "kestro/auth/credential.hpp"
#include "kestro/auth/stored_credentials.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"

namespace kestro::auth {

struct AuthPolicy::State {
  UrlGlobMap<ConfiguredCredential> configured;
  StoredCredentialSource source;
  std::once_flag once;
  std::atomic<bool> loaded{false};
  StoredCredentials stored;
};

AuthPolicy::AuthPolicy() : AuthPolicy(UrlGlobMap<ConfiguredCredential>{}) {}

AuthPolicy::AuthPolicy(UrlGlobMap<ConfiguredCredential> configured, StoredCredentialSource stored)
    : state_(std::make_shared<State>()) {
  state_->configured = std::move(configured);
  state_->source = std::move(stored);
}

const UrlGlobMap<ConfiguredCredential>& AuthPolicy::configured() const { return state_->configured; }

bool AuthPolicy::has_stored_source() const { return static_cast<bool>(state_->source); }

const StoredCredentials& AuthPolicy::load_stored_credentials_once() const {
  State& s = *state_;
  std::call_once(s.once, [&s] {
    if (!s.source) return;
    try {
      s.stored = s.source();
    } catch (const std::exception& e) {
      log::warn(log::targets::kAuth, "credential store read failed: {};\ncontinuing without stored credentials",
                e.what());
    }
    s.loaded.store(true, std::memory_order_release);
  });
  return s.stored;
}

bool AuthPolicy::stored_loaded() const {
  return !state_->source || state_->loaded.load(std::memory_order_acquire);
}

}  // namespace kestro::auth
