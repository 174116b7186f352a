// The HTTP client as a handle (`Client`): what a command's run and the
// fetches hold, apart from the requests, responses and options it is used
// with (client.hpp), so that holding one needs no more than a shared pointer.
#pragma once

#include <memory>
#include <utility>

namespace kestro::url {
class Url;
}  // namespace kestro::url

namespace kestro::http {

// Defined in client.hpp: the options a client is made with, the methods, a
// request under construction.
struct ClientOptions;
enum class Method;
class PreparedRequest;
// The memory of the hosts a client could not reach (host_memory.hpp): only
// named here, its header is included by the sources that consult it.
class HostMemory;
// The shared state behind the handles (client.cpp).
struct ClientState;

// A shared, reference-counted client: copies share the configuration and the
// connection pool. Safe to use from several threads at once.
class Client {
 public:
  // A client with `apply_client_defaults({})`.
  explicit Client();
  // A client with `options` as given; `apply_client_defaults` is the
  // caller's choice.
  explicit Client(ClientOptions options);
  const ClientOptions& options() const;
  PreparedRequest request(Method method, url::Url url) const;
  // `request` with that method (defined in client.hpp).
  PreparedRequest get(url::Url url) const;
  PreparedRequest head(url::Url url) const;
  PreparedRequest post(url::Url url) const;
  // The memory of the hosts this client could not reach, which other roads
  // to the network of the same command consult and feed too.
  HostMemory& hosts() const;
  // Whether two handles share one client.
  friend bool operator==(const Client& a, const Client& b) { return a.state_ == b.state_; }

 private:
  friend class PreparedRequest;
  explicit Client(std::shared_ptr<const ClientState> state) : state_(std::move(state)) {}
  std::shared_ptr<const ClientState> state_;
};

}  // namespace kestro::http
