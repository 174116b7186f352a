// The authenticated read: every index and remote-project read goes through
// here. First the configured phase (each configured credential whose glob
// matches, through the priority fallback; no match: one unauthenticated
// request); then, only when that ends with a client error other than 429,
// the stored logins that match, each sent directly as a bearer token. The
// first answer that is no client error wins; otherwise a fixed one of the
// rejected answers is returned. Statuses are never errors here.
#pragma once

#include "kestro/auth/policy.hpp"
#include "kestro/auth/senders.hpp"

namespace kestro::auth {

// While alive, a request on this thread that would enter the stored phase
// where that phase writes log lines the first time (the first load of the
// stored logins, the first warning that a credential may have expired)
// stops before it: the configured phase's answer is returned and `held()`
// turns true. Work done ahead of its turn on a helper thread holds, so
// those lines come out when the work is done again in turn, where a single
// thread would have written them.
class StoredPhaseHold {
 public:
  StoredPhaseHold();
  ~StoredPhaseHold();
  StoredPhaseHold(const StoredPhaseHold&) = delete;
  StoredPhaseHold& operator=(const StoredPhaseHold&) = delete;
  bool held() const { return held_; }

 private:
  friend class StoredPhaseGate;
  bool held_ = false;
  StoredPhaseHold* previous_;
};

SendResult send_with_credentials(const AuthPolicy& policy, RequestVariant variant, const url::Url& url,
                                 const http::Client& client);

}  // namespace kestro::auth
