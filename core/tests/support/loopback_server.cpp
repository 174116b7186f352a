/*
 * Plays the far end of HTTP exchanges on loopback sockets, and also offers ports that refuse or
 * stall a connection. One thread accepts; each connection gets a worker that parses a request,
 * reads its body, gets a reply from answer_for and writes it, looping while the connection is
 * kept. Script, handler, recorded requests, open descriptors and reading options are shared with
 * the test under one mutex, which is not held while a handler runs or a connection is read.
 * Destruction shuts sockets down first, so blocked threads wake and can be joined.
 */
#include "support/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "kestro/utils/ascii.hpp"
#include "kestro/utils/sha256.hpp"

namespace kestro::testing {

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a vanished peer
    // an error here instead of a SIGPIPE, which by default would end the test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The largest request body the server reads; a request declaring more is
// refused, since its body would only be waited for.
constexpr std::size_t kMaxRequestBody = 256u << 20;

// A `Content-Length` value: ASCII digits only, at most kMaxRequestBody;
// anything else is std::nullopt.
std::optional<std::size_t> parse_content_length(std::string_view text) {
  // Twelve digits cannot overflow a 64-bit size, so the loop needs no check at each step and the
  // real limit is applied once at the end.
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (n > kMaxRequestBody) return std::nullopt;
  return n;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (is_ascii_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (eq_ignore_ascii_case(n, name)) return v;
  return std::nullopt;
}

Reply Reply::ok(std::string body) { return with_status(200, std::move(body)); }
Reply Reply::with_status(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
Reply Reply::redirect(int status, std::string location) {
  Reply r = with_status(status);
  r.headers.emplace_back("Location", std::move(location));
  return r;
}
// An empty `bytes` still sets `raw`, so serve then closes the connection without sending anything.
Reply Reply::raw_bytes(std::string bytes) {
  Reply r;
  r.raw = std::move(bytes);
  return r;
}
Reply Reply::streamed(std::function<std::optional<std::string>()> pieces) {
  Reply r;
  r.pieces = std::move(pieces);
  return r;
}
Reply& Reply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

namespace {

// A TCP socket bound to `port` on 127.0.0.1 (an ephemeral one for 0), and
// the port it got. Address reuse lets a listener bind a port that a socket
// which never listens still holds.
std::pair<int, std::uint16_t> bound_loopback_socket(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("loopback server: cannot bind");
  }
  // For port 0 the kernel chooses during bind, so the number is read back from the socket.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return {fd, ntohs(addr.sin_port)};
}

}  // namespace

RefusingPort::RefusingPort() { std::tie(fd_, port_) = bound_loopback_socket(0); }
RefusingPort::~RefusingPort() { ::close(fd_); }
std::string RefusingPort::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

FullListener::FullListener() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On Linux a backlog of 0 still lets a connection wait, so the queue has to be filled before
  // further attempts stall.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 0) != 0)
    throw std::runtime_error("cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, since a blocking connect would hang the constructor once the queue is full.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers_.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
}

FullListener::~FullListener() {
  release();
  ::close(listener_);
}

// Closing the fillers drops attempts still waiting to get in, but a connection already queued
// stays until accepted, so the queue is drained afterwards. A repeated call finds no fillers left,
// which lets the destructor call this again.
void FullListener::release() {
  for (int fd : fillers_) ::close(fd);
  fillers_.clear();
  (void)accept_waiting();
}

std::size_t FullListener::accept_waiting() {
  std::size_t count = 0;
  // The listener is non-blocking, so accept4 fails once nothing waits and the loop ends.
  for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++count) ::close(fd);
  return count;
}

LoopbackServer::LoopbackServer(std::uint16_t port) {
  std::tie(listen_fd_, port_) = bound_loopback_socket(port);
  // The destructor does not run when a constructor throws, so the socket is closed here.
  if (::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("loopback server: cannot listen");
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shut down, not closed: a worker blocked in recv wakes, and serve still owns the descriptor
    // and closes it.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Only the acceptor adds to workers_, so once it has ended the vector can be walked without the
  // lock. The lock must be free by then, because each worker takes it to deregister its
  // descriptor.
  acceptor_.join();
  ::close(listen_fd_);
  for (auto& w : workers_) w.join();
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LoopbackServer::push(Reply reply) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(reply));
}

void LoopbackServer::set_handler(std::function<Reply(const RecordedRequest&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::digest_bodies() {
  std::lock_guard lock(mutex_);
  digest_bodies_ = true;
}

void LoopbackServer::read_slowly(std::size_t bytes, std::chrono::milliseconds pause) {
  std::lock_guard lock(mutex_);
  slow_read_bytes_ = bytes;
  slow_read_pause_ = pause;
}

std::size_t LoopbackServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void LoopbackServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    // A connection may arrive after the destructor has gone through open_fds_; the flag catches it
    // here. Otherwise it is registered under this same lock, so the destructor finds it.
    if (fd < 0 || stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    ++connections_;
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

// Recording and taking a scripted reply share one lock, so parallel connections get scripted
// replies in the order their requests are recorded. The handler is copied and called unlocked: it
// may call back into the server, and may run on several connections at once.
Reply LoopbackServer::answer_for(const RecordedRequest& request) {
  std::function<Reply(const RecordedRequest&)> handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (!script_.empty()) {
      Reply r = std::move(script_.front());
      script_.pop_front();
      return r;
    }
    handler = handler_;
  }
  return handler ? handler(request) : Reply::ok();
}

void LoopbackServer::serve(int fd) {
  std::string buffer;
  char chunk[16384];
  for (bool keep = true; keep;) {
    // The head: up to the blank line.
    std::size_t end;
    // The search comes before any recv, because the previous turn may have left a whole request in
    // the buffer.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        keep = false;
        break;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    if (!keep) break;
    RecordedRequest req;
    // These views point into `buffer`, so what is kept must be copied into `req` before the erase
    // below.
    std::string_view head(buffer.data(), end);
    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    // For "GET /a?b HTTP/1.1" s1 is 3 and s2 is 8, so the target is the 4 characters from index 4.
    std::size_t s1 = request_line.find(' ');
    std::size_t s2 = request_line.find(' ', s1 + 1);
    req.method = std::string(request_line.substr(0, s1));
    req.target = std::string(request_line.substr(s1 + 1, s2 - s1 - 1));
    std::size_t content_length = 0;
    bool malformed = false;
    for (std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2; pos < head.size();) {
      std::size_t next = head.find("\r\n", pos);
      // The last header line has no line break of its own within `head`.
      if (next == std::string_view::npos) next = head.size();
      std::string_view line = head.substr(pos, next - pos);
      if (auto colon = line.find(':'); colon != std::string_view::npos) {
        req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
        if (eq_ignore_ascii_case(req.headers.back().first, "Content-Length")) {
          auto n = parse_content_length(req.headers.back().second);
          if (n)
            content_length = *n;
          else
            malformed = true;
        }
      }
      pos = next + 2;
    }
    if (malformed) {
      // The body's end is unknown: refuse and close, as a server must.
      write_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    }
    buffer.erase(0, end + 4);
    bool digest;
    std::size_t slow_bytes;
    std::chrono::milliseconds slow_pause;
    {
      // Copied once per request, so a change made during a body applies from the next request on.
      std::lock_guard lock(mutex_);
      digest = digest_bodies_;
      slow_bytes = slow_read_bytes_;
      slow_pause = slow_read_pause_;
    }
    // One read of the body, at a drip when asked.
    auto receive = [&]() -> ssize_t {
      if (slow_bytes == 0) return ::recv(fd, chunk, sizeof chunk, 0);
      std::this_thread::sleep_for(slow_pause);
      return ::recv(fd, chunk, std::min(slow_bytes, sizeof chunk), 0);
    };
    if (digest) {
      Sha256 hash;
      std::size_t left = content_length;
      for (;;) {
        // Taking at most `left` keeps a following request in the buffer. With a length of 10 and 4
        // bytes buffered, 4 are hashed; if 9 more arrive, 6 are hashed and 3 stay.
        const std::size_t take = std::min(left, buffer.size());
        hash.update(std::string_view(buffer).substr(0, take));
        buffer.erase(0, take);
        left -= take;
        if (left == 0) break;
        ssize_t n = receive();
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      // When the peer stops early, `left` is what never came, so size and digest cover only the
      // bytes received.
      req.body_size = content_length - left;
      req.body = "sha256:" + to_hex(hash.finish());
    } else {
      while (buffer.size() < content_length) {
        ssize_t n = receive();
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      req.body = buffer.substr(0, std::min(content_length, buffer.size()));
      req.body_size = req.body.size();
      buffer.erase(0, req.body.size());
    }

    Reply reply = answer_for(req);
    // The request is already recorded, so a test can see it while the client waits. No lock is
    // held, but the destructor has to wait this out.
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    if (reply.raw) {
      write_all(fd, *reply.raw);
      break;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
    for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
    if (reply.pieces) {
      // Only nullopt or a failed write ends the body; an empty piece sends nothing and the next is
      // asked for.
      bool sent = write_all(fd, out + "Connection: close\r\n\r\n");
      while (sent)
        if (auto piece = reply.pieces())
          sent = write_all(fd, *piece);
        else
          break;
      break;
    }
    if (reply.content_length)
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    else
      out += "Connection: close\r\n";
    out += "\r\n";
    // A HEAD answer declares the length but omits the body, which the client would take for the
    // start of the next answer.
    if (req.method != "HEAD") out += reply.body;
    if (!write_all(fd, out) || !reply.content_length) break;
  }
  ::shutdown(fd, SHUT_WR);
  // Deregistering and closing under one lock keeps the destructor from shutting down a number
  // already reused by another socket.
  std::lock_guard lock(mutex_);
  std::erase(open_fds_, fd);
  ::close(fd);
}

}  // namespace kestro::testing
