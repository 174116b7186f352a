#include "kestro/http/client.hpp"

#include <curl/curl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kestro/http/host_memory.hpp"
#include "kestro/http/status.hpp"
#include "kestro/utils/ascii.hpp"
#include "kestro/utils/interrupt.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"

namespace kestro::http {

namespace {

constexpr std::string_view kUserAgent = "kestro/0.2.1";
// A paused transfer holds at most this much before `next_piece` takes it.
constexpr std::size_t kPendingLimit = 64 * 1024;
// The longest a waiting caller goes without asking whether to stop.
constexpr int kMaxWaitMs = 100;

bool is_token_char(char c) {
  return is_ascii_alnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}
bool valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_token_char);
}
bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) { return c != '\t' && is_ascii_control(c); });
}

CURLcode global_init_once() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result;
}

// Whether a form part's name, file name or content type can stand inside its
// part head: no control character, no double quote.
bool valid_part_text(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '"' || is_ascii_control(c); });
}

}  // namespace

// What a client's copies share: its options and the pool of idle slots.
struct ClientState {
  // One transfer slot: a multi handle (which keeps the connection cache) and
  // its easy handle. A slot serves one request at a time and goes back to its
  // client's pool afterwards, so connections are reused.
  struct Slot {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    Slot() {
      global_init_once();
      multi = curl_multi_init();
      easy = curl_easy_init();
    }
    ~Slot() {
      if (easy) curl_easy_cleanup(easy);
      if (multi) curl_multi_cleanup(multi);
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
  };

  ClientOptions options;
  mutable std::mutex mutex;
  mutable std::vector<std::unique_ptr<Slot>> idle;

  std::unique_ptr<Slot> take() const {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto slot = std::move(idle.back());
        idle.pop_back();
        return slot;
      }
    }
    return std::make_unique<Slot>();
  }
  void give_back(std::unique_ptr<Slot> slot) const {
    std::lock_guard lock(mutex);
    idle.push_back(std::move(slot));
  }

  // The hosts that could not be resolved or connected to. A client lives
  // for one command or one call, and so does this memory: within it a host
  // that failed is not asked again, and a later request to it fails at once
  // as the first did. The command's git connections share it.
  mutable HostMemory hosts;
};

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Head:
      return "HEAD";
    case Method::Post:
      return "POST";
    case Method::Get:
      break;
  }
  return "GET";
}

std::optional<std::string> global_setup_failure() {
  if (CURLcode rc = global_init_once(); rc != CURLE_OK) return std::string(curl_easy_strerror(rc));
  return std::nullopt;
}

SharedBytes SharedBytes::copy_of(std::string text) {
  auto owned = std::make_shared<const std::string>(std::move(text));
  std::string_view view(*owned);
  return SharedBytes{std::move(owned), view};
}

ClientOptions apply_client_defaults(ClientOptions options) {
  std::erase_if(options.default_headers, [](const Header& h) { return eq_ignore_ascii_case(h.name, "User-Agent"); });
  options.default_headers.push_back({"User-Agent", std::string(kUserAgent)});
  return options;
}

Client::Client() : Client(apply_client_defaults({})) {}

Client::Client(ClientOptions options) {
  auto state = std::make_shared<ClientState>();
  state->options = std::move(options);
  state_ = std::move(state);
}

const ClientOptions& Client::options() const { return state_->options; }

HostMemory& Client::hosts() const { return state_->hosts; }

PreparedRequest Client::request(Method method, url::Url url) const {
  return PreparedRequest(*this, Request{method, std::move(url), {}, {}});
}

PreparedRequest::PreparedRequest(Client client, std::expected<Request, HttpError> request)
    : state_(std::move(client.state_)), request_(std::move(request)) {}

PreparedRequest& PreparedRequest::header(std::string name, std::string value, bool sensitive) {
  if (!request_) return *this;
  if (!valid_header_name(name) || !valid_header_value(value)) {
    request_ = std::unexpected(HttpError::InvalidHeader{std::move(name)});
    return *this;
  }
  request_->headers.push_back({std::move(name), std::move(value), sensitive});
  return *this;
}

PreparedRequest& PreparedRequest::body(SharedBytes bytes) {
  if (request_) request_->body = std::move(bytes);
  return *this;
}

PreparedRequest& PreparedRequest::document() {
  if (request_) request_->document = true;
  return *this;
}

PreparedRequest& PreparedRequest::multipart(std::vector<FormPart> parts) {
  if (!request_) return *this;
  for (const FormPart& part : parts) {
    if (!valid_part_text(part.name) || !valid_part_text(part.file_name.value_or(""))) {
      request_ = std::unexpected(HttpError::InvalidHeader{"Content-Disposition"});
      return *this;
    }
    if (!valid_part_text(part.content_type)) {
      request_ = std::unexpected(HttpError::InvalidHeader{"Content-Type"});
      return *this;
    }
  }
  request_->body = std::move(parts);
  return *this;
}

std::pair<Client, std::expected<Request, HttpError>> PreparedRequest::split() && {
  return {Client(std::move(state_)), std::move(request_)};
}

PreparedRequest PreparedRequest::join(Client client, std::expected<Request, HttpError> request) {
  return PreparedRequest(std::move(client), std::move(request));
}

struct Response::Transfer {
  // A form part's content as libcurl reads it, piece by piece, from the
  // shared bytes; it may rewind when a request is sent again.
  struct PartCursor {
    std::string_view bytes;
    std::size_t at = 0;

    static std::size_t read(char* out, std::size_t size, std::size_t count, void* user) {
      auto* c = static_cast<PartCursor*>(user);
      const std::size_t n = std::min(size * count, c->bytes.size() - c->at);
      std::memcpy(out, c->bytes.data() + c->at, n);
      c->at += n;
      return n;
    }
    static int seek(void* user, curl_off_t offset, int origin) {
      auto* c = static_cast<PartCursor*>(user);
      const curl_off_t base = origin == SEEK_CUR ? static_cast<curl_off_t>(c->at)
                              : origin == SEEK_END ? static_cast<curl_off_t>(c->bytes.size())
                                                   : 0;
      const curl_off_t to = base + offset;
      if (to < 0 || to > static_cast<curl_off_t>(c->bytes.size())) return CURL_SEEKFUNC_FAIL;
      c->at = static_cast<std::size_t>(to);
      return CURL_SEEKFUNC_OK;
    }
  };

  std::shared_ptr<const ClientState> client;
  std::unique_ptr<ClientState::Slot> slot;
  curl_slist* header_list = nullptr;
  // The request body, kept alive for the transfer, and the form built over it.
  RequestBody body;
  curl_mime* form = nullptr;
  std::vector<std::unique_ptr<PartCursor>> cursors;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // The URL as errors show it: userinfo redacted.
  std::string request_url;
  Method method = Method::Get;

  // The head of the answer being received; replaced at each status line,
  // so after redirects it is the final answer's.
  std::uint16_t status = 0;
  std::vector<Header> headers;
  bool saw_location = false;
  bool head_done = false;
  url::Url final_url;

  std::string pending;  // body bytes not yet handed out
  std::string piece;    // the bytes of the last piece handed out
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  // Set once a connection is ready for the request (a new or a reused one);
  // the stall clock runs only from then on.
  bool connected = false;
  bool stalled = false;
  std::chrono::steady_clock::time_point last_byte;

  // The low-speed window: bytes moved (received, and sent as the library
  // reports them) since the window opened; the window's clock, like the
  // stall clock, runs only while the caller waits.
  std::uint64_t moved = 0;
  curl_off_t sent = 0;
  std::optional<std::uint64_t> acked;  // the socket's count of acknowledged bytes, once seen
  curl_socket_t socket = CURL_SOCKET_BAD;  // a connection opened for this transfer

  static int on_socket(void* user, curl_socket_t opened, curlsocktype) {
    auto* t = static_cast<Transfer*>(user);
    t->socket = opened;
    t->acked.reset();
    return CURL_SOCKOPT_OK;
  }
  std::uint64_t window_moved = 0;
  std::chrono::steady_clock::time_point window_start;
  std::chrono::steady_clock::time_point left_at;
  bool too_slow = false;
  // A document's end, from sending it.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool past_deadline = false;
  bool stopped = false;  // the host asked the work to stop

  // The host the transfer was last let connect to (its key), and the turn
  // of its first connection while this transfer holds it.
  std::string admitted;
  HostTurn turn;
  // The detail of a host remembered as unreachable that a redirect led to.
  std::optional<std::string> refused;

  ~Transfer() {
    if (slot) {
      if (!done) {
        // A short answer has usually arrived whole; letting the library see
        // its end keeps the connection for the next request.
        int running = 0;
        if (paused) curl_easy_pause(slot->easy, CURLPAUSE_CONT);
        curl_multi_perform(slot->multi, &running);
      }
      curl_multi_remove_handle(slot->multi, slot->easy);
      curl_easy_reset(slot->easy);
      client->give_back(std::move(slot));
    }
    if (form) curl_mime_free(form);
    if (header_list) curl_slist_free_all(header_list);
  }

  bool following() const { return client->options.redirects == RedirectPolicy::Follow; }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last_byte = std::chrono::steady_clock::now();
    t->moved += size * count;
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      t->headers.clear();
      t->saw_location = false;
      auto space = line.find(' ');
      unsigned code = 0;
      if (space != std::string_view::npos)
        for (char c : line.substr(space + 1, 3)) code = code * 10 + static_cast<unsigned>(is_ascii_digit(c) ? c - '0' : 0);
      t->status = static_cast<std::uint16_t>(code);
    } else if (line.empty()) {
      // The end of one head: final unless an interim answer or a redirect
      // that the library is about to follow.
      bool interim = t->status < 200;  // an interim answer, or no status line yet
      bool followed = t->following() && is_redirect(t->status) && t->saw_location;
      if (!interim && !followed) t->head_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && is_ascii_blank(value.front())) value.remove_prefix(1);
      while (!value.empty() && is_ascii_blank(value.back())) value.remove_suffix(1);
      t->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
      if (eq_ignore_ascii_case(t->headers.back().name, "Location")) t->saw_location = true;
    }
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->pending.size() >= kPendingLimit) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->last_byte = std::chrono::steady_clock::now();
    t->moved += size * count;
    t->head_done = true;
    t->pending.append(data, size * count);
    return size * count;
  }

  // Asks the host memory before the library resolves or connects to the
  // host of the URL it is at (the request's own, or a redirect's target);
  // false when the host may not be asked.
  bool admit_current() {
    char* effective = nullptr;
    if (curl_easy_getinfo(slot->easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) return true;
    auto at = url::Url::parse(effective);
    if (!at) return true;
    std::string key = host_key(*at);
    if (key == admitted) return true;
    auto admission = client->hosts.admit(key);
    if (!admission) {
      if (admission.error().detail)
        refused = std::move(admission.error().detail);
      else
        stopped = true;
      return false;
    }
    admitted = std::move(key);
    turn = std::move(*admission);
    return true;
  }

  static int on_resolver_start(void*, void*, void* user) {
    return static_cast<Transfer*>(user)->admit_current() ? 0 : 1;
  }

  static curl_socket_t on_open_socket(void* user, curlsocktype, struct curl_sockaddr* address) {
    if (!static_cast<Transfer*>(user)->admit_current()) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  static int on_connected(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->turn.reached();
    t->connected = true;
    t->last_byte = std::chrono::steady_clock::now();
    // Connecting moves nothing: the low-speed window opens now.
    t->window_start = t->last_byte;
    t->window_moved = t->moved;
    return CURL_PREREQFUNC_OK;
  }

  // Sent bytes count as movement too: an upload the server takes in is no
  // stall. Where the socket tells, they count as the peer acknowledges
  // them: bytes handed to the kernel leave its send buffer in bursts as it
  // drains, so a server taking an upload in slowly would otherwise look
  // silent for seconds between them.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t now_sent) {
    auto* t = static_cast<Transfer*>(user);
    if (now_sent > t->sent) {
      t->note_acked();
      if (!t->acked) {
        t->moved += static_cast<std::uint64_t>(now_sent - t->sent);
        t->last_byte = std::chrono::steady_clock::now();
      }
      t->sent = now_sent;
    }
    return 0;
  }

  // Counts the bytes the peer acknowledged since the last look as moved,
  // on a connection opened for this transfer (the library tells no socket
  // while a transfer runs). The first look only takes the count.
  void note_acked() {
    if (socket == CURL_SOCKET_BAD) return;
    struct tcp_info info {};
    socklen_t length = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(struct tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
      return;
    if (acked && info.tcpi_bytes_acked > *acked) {
      moved += info.tcpi_bytes_acked - *acked;
      last_byte = std::chrono::steady_clock::now();
    }
    acked = info.tcpi_bytes_acked;
  }

  const ClientOptions& options() const { return client->options; }

  HttpError error_of(CURLcode code) const {
    if (stopped) return HttpError::Interrupted{};
    if (past_deadline)
      return HttpError::DocumentTimeout{request_url, static_cast<std::int64_t>(options().document_timeout.count())};
    if (too_slow)
      return HttpError::TooSlow{request_url, options().low_speed_limit,
                                static_cast<std::int64_t>(options().stall_timeout.count())};
    if (stalled) return HttpError::Stalled{request_url, static_cast<std::int64_t>(options().stall_timeout.count())};
    if (refused) return HttpError::Connect{request_url, *refused};
    std::string detail = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    // A time-out before any connection was ready is the connection limit's
    // unless the limit on the whole request is the shorter one.
    const auto total = options().total_timeout;
    if (code == CURLE_OPERATION_TIMEDOUT && !connected && (!total || options().connect_timeout < *total))
      return HttpError::Connect{request_url, std::move(detail)};
    switch (code) {
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpError::Connect{request_url, std::move(detail)};
      case CURLE_OPERATION_TIMEDOUT: {
        auto limit = client->options.total_timeout;
        return HttpError::Timeout{request_url, limit ? static_cast<std::int64_t>(limit->count()) : 0};
      }
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
        return HttpError::Tls{request_url, std::move(detail)};
      default:
        return HttpError::Transfer{request_url, std::move(detail)};
    }
  }

  // Whether `error`, this transfer's, says that no connection could be
  // made: the host's name did not resolve, or the host refused or did not
  // answer in the connection limit. Failures once connected (TLS, a
  // status, an answer cut short or too late) say nothing of the host.
  bool could_not_reach(const HttpError& error) const {
    if (!error.holds<HttpError::Connect>()) return false;
    if (result != CURLE_OPERATION_TIMEDOUT) return true;
    // A time-out counts only while no connection was made: one in the TLS
    // handshake that follows is no sign of an unreachable host.
    long connections = 0;
    return curl_easy_getinfo(slot->easy, CURLINFO_NUM_CONNECTS, &connections) == CURLE_OK && connections == 0;
  }

  // Remembers the host the transfer was last at as unreachable: after
  // redirects, the host that failed may be another than the first
  // request's. A redirect to a host remembered already condemns nobody
  // else.
  void note_unreachable(const url::Url& requested, const std::string& detail) {
    if (refused) return;
    if (turn)
      turn.failed(detail);
    else
      client->hosts.note_unreachable(admitted.empty() ? host_key(requested) : admitted, detail);
  }

  void give_up(bool& reason) {
    reason = true;
    done = true;
    result = CURLE_OPERATION_TIMEDOUT;
  }

  // Gives up on a transfer the host wants stopped, on a document past its
  // end, and on a connected transfer that has moved nothing for the stall
  // limit or too little over the last one; otherwise the longest wait, in
  // ms, before looking again.
  int limits_check() {
    using std::chrono::milliseconds;
    using std::chrono::duration_cast;
    if (interrupted()) {
      give_up(stopped);
      return 0;
    }
    const auto now = std::chrono::steady_clock::now();
    std::int64_t wait = kMaxWaitMs;
    if (deadline) {
      if (now >= *deadline) {
        give_up(past_deadline);
        return 0;
      }
      wait = std::min<std::int64_t>(wait, duration_cast<milliseconds>(*deadline - now).count() + 1);
    }
    if (!connected) return static_cast<int>(wait);
    if (sent > 0) note_acked();
    const auto limit = options().stall_timeout;
    const auto waited = duration_cast<milliseconds>(now - last_byte);
    if (waited >= limit) {
      give_up(stalled);
      return 0;
    }
    const auto window = duration_cast<milliseconds>(now - window_start);
    if (window >= limit) {
      // The rate times the period, without overflow for any period.
      const auto least = static_cast<std::uint64_t>(
          static_cast<long double>(options().low_speed_limit) * static_cast<long double>(limit.count()) / 1000);
      if (moved - window_moved < least) {
        give_up(too_slow);
        return 0;
      }
      window_start = now;
      window_moved = moved;
    }
    return static_cast<int>(std::min<std::int64_t>(wait, (limit - waited).count() + 1));
  }

  // Drives the transfer until `ready()` holds or it ends. The stall clock
  // starts afresh at each call: time the caller spends between pieces is no
  // silence of the server's.
  template <typename Ready>
  void drive(Ready ready) {
    const auto entered = std::chrono::steady_clock::now();
    last_byte = entered;
    // Time the caller spent away is no part of the low-speed window.
    if (left_at != std::chrono::steady_clock::time_point{}) window_start += entered - left_at;
    struct Leave {
      Transfer& t;
      ~Leave() { t.left_at = std::chrono::steady_clock::now(); }
    } leave{*this};
    // A transfer that never waits is asked too, between pieces.
    if (!done && interrupted()) give_up(stopped);
    while (!done && !ready()) {
      if (paused && pending.empty()) {
        paused = false;
        curl_easy_pause(slot->easy, CURLPAUSE_CONT);
        if (ready()) break;
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(slot->multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(slot->multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      if (mc != CURLM_OK && !done) {
        done = true;
        result = CURLE_RECV_ERROR;
      }
      if (done || ready()) break;
      if (paused) continue;
      const int wait = limits_check();
      if (done) break;
      curl_multi_poll(slot->multi, nullptr, 0, wait, nullptr);
    }
  }
};

std::expected<Response, HttpError> PreparedRequest::send() && {
  if (!request_) return std::unexpected(std::move(request_.error()));
  Request& req = *request_;
  const ClientOptions& opts = state_->options;
  const std::string request_url = url::display_url(req.url);

  if (log::enabled(log::Level::Trace, log::targets::kHttp)) {
    std::string shown;
    for (const Header& h : req.headers) shown += fmt::format("\n{}: {}", h.name, h.sensitive ? "<sensitive>" : h.value);
    log::trace(log::targets::kHttp, "{} `{}`{}", method_name(req.method), request_url, shown);
  }
  // A host this client could not reach is not asked again: the request
  // fails at once as the first one to that host did.
  if (auto detail = state_->hosts.unreachable_detail(host_key(req.url))) {
    if (interrupted()) return std::unexpected(HttpError::Interrupted{});
    return std::unexpected(HttpError::Connect{request_url, std::move(*detail)});
  }

  auto t = std::make_unique<Response::Transfer>();
  t->client = state_;
  t->slot = state_->take();
  t->request_url = request_url;
  t->method = req.method;
  t->window_start = std::chrono::steady_clock::now();
  if (req.document) t->deadline = t->window_start + state_->options.document_timeout;
  t->final_url = req.url;
  CURL* easy = t->slot->easy;
  if (!t->slot->multi || !easy) return std::unexpected(HttpError::Setup{"could not create a transfer"});

  for (const Header& h : opts.default_headers) {
    bool overridden = std::any_of(req.headers.begin(), req.headers.end(),
                                  [&](const Header& r) { return eq_ignore_ascii_case(r.name, h.name); });
    if (!overridden) t->header_list = curl_slist_append(t->header_list, (h.name + ": " + h.value).c_str());
  }
  for (const Header& h : req.headers)
    t->header_list = curl_slist_append(t->header_list, (h.name + ": " + h.value).c_str());
  // A body goes out at once, without waiting for a 100 answer first.
  if (req.method == Method::Post) t->header_list = curl_slist_append(t->header_list, "Expect:");

  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, req.url.href().c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, t->error_buffer);
  set(CURLOPT_HTTPHEADER, t->header_list);
  t->body = std::move(req.body);
  if (req.method == Method::Head) {
    set(CURLOPT_NOBODY, 1L);
  } else if (req.method == Method::Get) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (auto* parts = std::get_if<std::vector<FormPart>>(&t->body)) {
    t->form = curl_mime_init(easy);
    if (!t->form) return std::unexpected(HttpError::Setup{"could not create a form"});
    using PartCursor = Response::Transfer::PartCursor;
    for (const FormPart& part : *parts) {
      curl_mimepart* p = curl_mime_addpart(t->form);
      auto& cursor = t->cursors.emplace_back(std::make_unique<PartCursor>(PartCursor{part.content.bytes}));
      if (rc == CURLE_OK) rc = curl_mime_name(p, part.name.c_str());
      if (rc == CURLE_OK && part.file_name) rc = curl_mime_filename(p, part.file_name->c_str());
      if (rc == CURLE_OK) rc = curl_mime_type(p, part.content_type.c_str());
      if (rc == CURLE_OK)
        rc = curl_mime_data_cb(p, static_cast<curl_off_t>(part.content.bytes.size()), &PartCursor::read,
                               &PartCursor::seek, nullptr, cursor.get());
    }
    set(CURLOPT_MIMEPOST, t->form);
  } else {
    const std::string_view bytes = std::holds_alternative<SharedBytes>(t->body) ? std::get<SharedBytes>(t->body).bytes
                                                                                : std::string_view();
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    set(CURLOPT_POSTFIELDS, bytes.data() ? bytes.data() : "");
  }
  set(CURLOPT_FOLLOWLOCATION, opts.redirects == RedirectPolicy::Follow ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, static_cast<long>(opts.max_redirects));
  // Credentials stay with the host, port and scheme they were chosen for.
  set(CURLOPT_UNRESTRICTED_AUTH, 0L);
  set(CURLOPT_TIMEOUT_MS, opts.total_timeout ? static_cast<long>(opts.total_timeout->count()) : 0L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts.connect_timeout.count()));
  set(CURLOPT_PREREQFUNCTION, &Response::Transfer::on_connected);
  set(CURLOPT_PREREQDATA, t.get());
  set(CURLOPT_HEADERFUNCTION, &Response::Transfer::on_header);
  set(CURLOPT_HEADERDATA, t.get());
  set(CURLOPT_WRITEFUNCTION, &Response::Transfer::on_body);
  set(CURLOPT_WRITEDATA, t.get());
  set(CURLOPT_XFERINFOFUNCTION, &Response::Transfer::on_progress);
  set(CURLOPT_XFERINFODATA, t.get());
  set(CURLOPT_SOCKOPTFUNCTION, &Response::Transfer::on_socket);
  set(CURLOPT_SOCKOPTDATA, t.get());
  set(CURLOPT_RESOLVER_START_FUNCTION, &Response::Transfer::on_resolver_start);
  set(CURLOPT_RESOLVER_START_DATA, t.get());
  set(CURLOPT_OPENSOCKETFUNCTION, &Response::Transfer::on_open_socket);
  set(CURLOPT_OPENSOCKETDATA, t.get());
  set(CURLOPT_NOPROGRESS, 0L);
  if (rc != CURLE_OK) return std::unexpected(HttpError::Setup{curl_easy_strerror(rc)});
  if (curl_multi_add_handle(t->slot->multi, easy) != CURLM_OK)
    return std::unexpected(HttpError::Setup{"could not start the transfer"});

  Response::Transfer* raw = t.get();
  raw->drive([raw] { return raw->head_done; });
  if (raw->done && raw->result != CURLE_OK && !raw->head_done) {
    HttpError error = raw->error_of(raw->result);
    if (raw->could_not_reach(error)) raw->note_unreachable(req.url, error.get_if<HttpError::Connect>()->detail);
    return std::unexpected(std::move(error));
  }
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  if (code > 0) raw->status = static_cast<std::uint16_t>(code);
  char* effective = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    if (auto parsed = url::Url::parse(effective)) raw->final_url = std::move(*parsed);
  }
  return Response(std::move(t));
}

Response::Response(std::unique_ptr<Transfer> transfer) : t_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

std::uint16_t Response::status() const { return t_->status; }
const url::Url& Response::final_url() const { return t_->final_url; }
const std::vector<Header>& Response::headers() const { return t_->headers; }

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const Header& h : t_->headers)
    if (eq_ignore_ascii_case(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::expected<BodyPiece, HttpError> Response::next_piece() {
  Transfer& t = *t_;
  t.drive([&t] { return !t.pending.empty(); });
  if (!t.pending.empty()) {
    t.piece.swap(t.pending);
    t.pending.clear();
    return BodyPiece{t.piece, false};
  }
  if (t.result != CURLE_OK) return std::unexpected(t.error_of(t.result));
  return BodyPiece{{}, true};
}

std::expected<std::string, HttpError> Response::read_body(std::size_t limit) {
  auto too_large = [&] { return std::unexpected(HttpError::BodyTooLarge{url::display_url(t_->final_url), limit}); };
  // A HEAD answer declares the length of a body it does not carry.
  if (auto declared = header("Content-Length"); declared && t_->method != Method::Head) {
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(declared->data(), declared->data() + declared->size(), length);
    if (ec == std::errc() && end == declared->data() + declared->size() && length > limit) return too_large();
  }
  std::string body;
  for (;;) {
    auto piece = next_piece();
    if (!piece) return std::unexpected(std::move(piece.error()));
    if (piece->end) return body;
    if (piece->bytes.size() > limit - body.size()) return too_large();
    body.append(piece->bytes);
  }
}

}  // namespace kestro::http
