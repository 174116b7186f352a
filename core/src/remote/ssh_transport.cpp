#include "ssh_transport.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <git2.h>
#include <git2/sys/transport.h>

#include "git_connection.hpp"
#include "kestro/http/client.hpp"
#include "kestro/http/host_memory.hpp"
#include "kestro/remote/ssh_command.hpp"
#include "kestro/utils/interrupt.hpp"

namespace kestro::remote {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest a wait goes without asking whether to stop.
constexpr milliseconds kLook{100};
// How much of the client's standard error is kept: its last bytes.
constexpr std::size_t kStderrKept = 4096;
// How long a client whose work is done may take to end once its input is
// closed, before it is ended.
constexpr milliseconds kEndGrace{2000};

// Fails the library's call with `text`, which is also the run's reason.
int fail(const HintedText& why) {
  note_git_work_end(why);
  git_error_set_str(GIT_ERROR_SSH, why.text.c_str());
  return -1;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(std::exchange(fd, -1));
}

// A write to a pipe whose reader may be gone, without the signal that
// would end the process: the signal is held for the thread and taken back.
ssize_t write_quietly(int fd, const void* data, std::size_t size) {
  sigset_t pipe_signal;
  sigset_t old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  const ssize_t n = ::write(fd, data, size);
  const int saved = errno;
  if (n < 0 && saved == EPIPE) {
    const timespec none{};
    while (sigtimedwait(&pipe_signal, nullptr, &none) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

// The SSH client's process, the leader of a group of its own (what it
// starts, a ProxyCommand or a ProxyJump's client, goes with it), and our
// ends of its standard input, output and error.
class SshChild {
 public:
  static std::expected<std::unique_ptr<SshChild>, std::string> start(const std::vector<std::string>& argv,
                                                                     const std::string& shown);
  ~SshChild() { end(true); }
  SshChild(const SshChild&) = delete;
  SshChild& operator=(const SshChild&) = delete;

  int input() const { return in_; }
  int output() const { return out_; }
  int errors() const { return err_; }
  const std::string& stderr_tail() const { return tail_; }
  std::optional<int> exit_status() const { return status_; }

  // Takes what the client wrote on its standard error, without waiting.
  void take_stderr();
  // Ends the client: at once (its group killed), or after closing its
  // input and giving it a moment to end by itself; then reaps it. Either
  // way nothing of it is left.
  void end(bool at_once);

 private:
  SshChild() = default;
  bool has_exited() const;

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string tail_;
  std::optional<int> status_;
};

std::expected<std::unique_ptr<SshChild>, std::string> SshChild::start(const std::vector<std::string>& argv,
                                                                       const std::string& shown) {
  std::array<int, 2> in{-1, -1};
  std::array<int, 2> out{-1, -1};
  std::array<int, 2> err{-1, -1};
  auto close_all = [&] {
    for (auto* pair : {&in, &out, &err})
      for (int& fd : *pair) close_fd(fd);
  };
  if (::pipe2(in.data(), O_CLOEXEC) != 0 || ::pipe2(out.data(), O_CLOEXEC) != 0 ||
      ::pipe2(err.data(), O_CLOEXEC) != 0) {
    const int error = errno;
    close_all();
    return std::unexpected(fmt::format("cannot start the SSH client: {}", std::strerror(error)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // No descriptor of ours reaches the client, whatever its flags.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  // The host may ignore some (Python ignores SIGPIPE): the client gets the
  // defaults.
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ})
    sigaddset(&signals, s);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const bool path_given = argv.front().find('/') != std::string::npos;
  const int rc = path_given ? ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ)
                            : ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    close_all();
    if (rc == ENOENT)
      return std::unexpected(fmt::format(
          "cannot run the SSH client `{}`: it is not installed (git over SSH needs the OpenSSH client, Debian's "
          "openssh-client)",
          shown));
    return std::unexpected(fmt::format("cannot run the SSH client `{}`: {}", shown, std::strerror(rc)));
  }
  std::unique_ptr<SshChild> child(new SshChild);
  child->pid_ = pid;
  child->in_ = std::exchange(in[1], -1);
  child->out_ = std::exchange(out[0], -1);
  child->err_ = std::exchange(err[0], -1);
  close_all();
  for (int fd : {child->in_, child->out_, child->err_}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return child;
}

void SshChild::take_stderr() {
  std::array<char, 4096> buffer;
  while (err_ >= 0) {
    const ssize_t n = ::read(err_, buffer.data(), buffer.size());
    if (n > 0) {
      tail_.append(buffer.data(), static_cast<std::size_t>(n));
      if (tail_.size() > 2 * kStderrKept) {
        // The kept part starts at a line's start.
        std::size_t cut = tail_.size() - kStderrKept;
        const std::size_t line = tail_.find('\n', cut);
        cut = line == std::string::npos ? cut : line + 1;
        tail_.erase(0, cut);
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) close_fd(err_);
    return;
  }
}

bool SshChild::has_exited() const {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

void SshChild::end(bool at_once) {
  if (pid_ < 0) return;
  close_fd(in_);
  if (!at_once) {
    const auto deadline = Clock::now() + kEndGrace;
    while (!has_exited() && Clock::now() < deadline && !interrupted()) {
      pollfd watched{err_, POLLIN, 0};
      ::poll(&watched, 1, 20);
      take_stderr();
    }
  }
  // The group goes as a whole, before its leader is reaped, so that its
  // number cannot have been given to another group meanwhile.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  if (!status_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid_ = -1;
  take_stderr();
  close_fd(out_);
  close_fd(err_);
}

struct SshTransport;

// What the library holds of a stream: its functions, then ours.
struct SshStream {
  git_smart_subtransport_stream parent;
  SshTransport* transport = nullptr;
};

// What the library holds of a transport: its functions, then ours.
struct TransportHandle {
  git_smart_subtransport parent;
  SshTransport* transport = nullptr;
};

static_assert(std::is_standard_layout_v<TransportHandle> && std::is_standard_layout_v<SshStream>);

struct SshTransport {
  TransportHandle handle{{}, this};
  SshAddress address;
  std::string host_key;
  const http::Client* client = nullptr;
  milliseconds stall_limit{0};
  http::HostTurn turn;
  std::unique_ptr<SshChild> child;
  // The stream of the listing, which the fetch that follows goes on with.
  SshStream* stream = nullptr;
  Clock::time_point last_heard;
  bool heard = false;

  // The host was heard from: it is reachable.
  void note_heard() {
    last_heard = Clock::now();
    if (!heard) {
      heard = true;
      turn.reached();
      turn = http::HostTurn();
    }
  }
  // The host could not be reached: remembered for the rest of the command.
  void note_unreachable(const std::string& detail) {
    if (turn)
      turn.failed(detail);
    else if (client)
      client->hosts().note_unreachable(host_key, detail);
    turn = http::HostTurn();
  }
};

SshTransport& transport_of(git_smart_subtransport* sub) { return *reinterpret_cast<TransportHandle*>(sub)->transport; }
SshTransport& transport_of(git_smart_subtransport_stream* stream) {
  return *reinterpret_cast<SshStream*>(stream)->transport;
}

// The client ended its output, or its input refused more: it is let end
// and reaped. Its cause when it failed (-1, noted), else 0.
int client_ended(SshTransport& t) {
  t.child->end(false);
  const auto status = t.child->exit_status();
  if (status == 0) return 0;
  auto cause = ssh_failure_text(t.child->stderr_tail(), t.address, status);
  if (!cause) return 0;
  if (!t.heard && ssh_host_unreachable(cause->text)) t.note_unreachable(cause->text);
  return fail(*cause);
}

// Waits until `fd` is ready for `events`, taking the client's standard
// error meanwhile; 0 when ready, -1 (noted) when a stop was asked or the
// host stalled, when the client is ended at once.
int wait_on_client(SshTransport& t, int fd, short events) {
  for (;;) {
    if (interrupted()) {
      t.child->end(true);
      return fail(std::string(kInterruptedText));
    }
    if (Clock::now() - t.last_heard >= t.stall_limit) {
      t.child->end(true);
      const std::string text =
          fmt::format("the server at {}:{} stopped sending: no data for {} ms", t.address.host,
                      t.address.port.value_or(22), t.stall_limit.count());
      t.note_unreachable(text);
      return fail(text);
    }
    std::array<pollfd, 2> watched{{{fd, events, 0}, {t.child->errors(), POLLIN, 0}}};
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(kLook.count()));
    if (ready < 0 && errno != EINTR)
      return fail(fmt::format("cannot wait for the SSH client: {}", std::strerror(errno)));
    if (watched[1].revents) t.child->take_stderr();
    if (watched[0].revents) return 0;
  }
}

int stream_read(git_smart_subtransport_stream* stream, char* buffer, std::size_t size, std::size_t* bytes_read) {
  SshTransport& t = transport_of(stream);
  *bytes_read = 0;
  if (!t.child || t.child->output() < 0) return 0;
  for (;;) {
    const ssize_t n = ::read(t.child->output(), buffer, size);
    if (n > 0) {
      t.note_heard();
      *bytes_read = static_cast<std::size_t>(n);
      return 0;
    }
    if (n == 0) return client_ended(t);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return fail(fmt::format("cannot read from the SSH client: {}", std::strerror(errno)));
    if (wait_on_client(t, t.child->output(), POLLIN) < 0) return -1;
  }
}

int stream_write(git_smart_subtransport_stream* stream, const char* buffer, std::size_t size) {
  SshTransport& t = transport_of(stream);
  if (!t.child || t.child->input() < 0) return fail("the SSH client has ended");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write_quietly(t.child->input(), buffer + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      // Asking something starts the wait for its answer afresh.
      t.last_heard = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) {
      if (client_ended(t) < 0) return -1;
      return fail("the SSH client has ended");
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return fail(fmt::format("cannot write to the SSH client: {}", std::strerror(errno)));
    if (wait_on_client(t, t.child->input(), POLLOUT) < 0) return -1;
  }
  return 0;
}

void stream_free(git_smart_subtransport_stream* stream) {
  auto* s = reinterpret_cast<SshStream*>(stream);
  SshTransport& t = *s->transport;
  if (t.stream == s) t.stream = nullptr;
  if (t.child) t.child->end(false);
  t.child.reset();
  delete s;
}

// The git configuration's `core.sshCommand` (the user's and the system's,
// as the library reads them for every repository), if it names one.
std::optional<std::string> configured_ssh_command() {
  git_config* config = nullptr;
  if (git_config_open_default(&config) != 0) return std::nullopt;
  git_buf value = GIT_BUF_INIT;
  std::optional<std::string> command;
  if (git_config_get_string_buf(&value, config, "core.sshCommand") == 0) command.emplace(value.ptr, value.size);
  git_buf_dispose(&value);
  git_config_free(config);
  git_error_clear();
  return command;
}

// Starts the client for `service` on the address `url`.
int start_client(SshTransport& t, const char* url, std::string_view service) {
  auto address = parse_ssh_address(url);
  if (!address) return fail(address.error());
  t.address = std::move(*address);
  t.host_key = http::host_key(t.address.host, t.address.port.value_or(22));
  t.client = git_work_client();
  const http::ClientOptions defaults;
  const http::ClientOptions& options = t.client ? t.client->options() : defaults;
  t.stall_limit = options.stall_timeout;
  if (t.client) {
    auto admission = t.client->hosts().admit(t.host_key);
    if (!admission) return fail(admission.error().detail.value_or(std::string(kInterruptedText)));
    t.turn = std::move(*admission);
  }
  const SshProgram program = ssh_program_from_environment(configured_ssh_command());
  auto child = SshChild::start(ssh_command_line(program, t.address, service, options.connect_timeout), program.shown);
  if (!child) return fail(child.error());
  t.child = std::move(*child);
  t.heard = false;
  t.last_heard = Clock::now();
  return 0;
}

int transport_action(git_smart_subtransport_stream** out, git_smart_subtransport* sub, const char* url,
                     git_smart_service_t action) {
  SshTransport& t = transport_of(sub);
  git_error_clear();
  const bool upload = action == GIT_SERVICE_UPLOADPACK_LS || action == GIT_SERVICE_UPLOADPACK;
  // The listing's stream goes on into the exchange that follows it.
  if ((action == GIT_SERVICE_UPLOADPACK || action == GIT_SERVICE_RECEIVEPACK) && t.stream) {
    *out = &t.stream->parent;
    return 0;
  }
  try {
    auto stream = std::make_unique<SshStream>();
    stream->parent.subtransport = sub;
    stream->parent.read = &stream_read;
    stream->parent.write = &stream_write;
    stream->parent.free = &stream_free;
    stream->transport = &t;
    if (t.child) t.child->end(true);
    if (start_client(t, url, upload ? "git-upload-pack" : "git-receive-pack") < 0) return -1;
    t.stream = stream.release();
    *out = &t.stream->parent;
    return 0;
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

int transport_close(git_smart_subtransport* sub) {
  SshTransport& t = transport_of(sub);
  if (t.child) t.child->end(false);
  t.child.reset();
  return 0;
}

void transport_free(git_smart_subtransport* sub) {
  transport_close(sub);
  delete &transport_of(sub);
}

int new_transport(git_smart_subtransport** out, git_transport*, void*) {
  try {
    auto t = std::make_unique<SshTransport>();
    t->handle.parent.action = &transport_action;
    t->handle.parent.close = &transport_close;
    t->handle.parent.free = &transport_free;
    *out = &t.release()->handle.parent;
    return 0;
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

// A persistent connection: the listing and the exchange share one stream.
git_smart_subtransport_definition ssh_definition{&new_transport, 0, nullptr};

}  // namespace

void register_ssh_transport() {
  // The short form `[user@]host:path` is taken by the library for `ssh://`.
  for (const char* scheme : {"ssh", "ssh+git", "git+ssh"})
    git_transport_register(scheme, &git_transport_smart, &ssh_definition);
}

}  // namespace kestro::remote
