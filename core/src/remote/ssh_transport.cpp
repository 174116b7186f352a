#include "ssh_transport.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
// glibc 2.36 declares its pidfd functions without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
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
#include "kestro/utils/git_config.hpp"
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
// How long the client may take to tell what its configuration makes of an
// address, and how much of its answer is read.
constexpr milliseconds kQueryLimit{5000};
constexpr std::size_t kQueryBytes = 64 * 1024;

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

// How long the watcher gives the client's group to be gone once it is
// killed, and how long we give the watcher to end.
constexpr milliseconds kGoneLimit{5000};

int open_pidfd(pid_t pid) { return ::pidfd_open(pid, 0); }

#ifndef PIDFD_SIGNAL_PROCESS_GROUP
#define PIDFD_SIGNAL_PROCESS_GROUP (1U << 2)
#endif

// Everything the processes made below need, prepared before the fork:
// after it, in a copy of a process whose other threads may hold any lock,
// only system calls are made (no allocation).
struct Launch {
  char* const* argv;
  char* const* envp;
  int in;       // the client's standard input, output and error
  int out;
  int err;
  int report;   // the write end of the start report
  int stop;     // the read end of the stop pipe
  int go;       // the read end of the pipe whose end lets the client start
  pid_t owner;  // the command's process
};

// Closes every descriptor but the `count` of `keep` (sorted, at least 3).
void close_all_but(const int* keep, std::size_t count) {
  unsigned from = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (static_cast<unsigned>(keep[i]) > from) ::close_range(from, static_cast<unsigned>(keep[i]) - 1, 0);
    from = static_cast<unsigned>(keep[i]) + 1;
  }
  ::close_range(from, ~0U, 0);
}

void default_signals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The client: in a group of its own, killed when its watcher ends however
// that happens, with the pipes as its standard descriptors and the
// default signal dispositions. It starts when the command, having read its
// number and holding a process descriptor of it, closes the go pipe: its
// number is then first in the start report, and it cannot have ended and
// been reaped before the command holds it. When it cannot be run, its
// errno goes into the start report.
[[noreturn]] void run_client(const Launch& l, pid_t watcher) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != watcher) ::_exit(127);
  char none;
  while (::read(l.go, &none, 1) < 0 && errno == EINTR) {
  }
  default_signals();
  // The pipes are numbered 3 and above (see `above_standard`).
  ::dup2(l.in, 0);
  ::dup2(l.out, 1);
  ::dup2(l.err, 2);
  int report = l.report;
  if (report != 3) report = ::dup3(report, 3, O_CLOEXEC) < 0 ? -1 : 3;
  ::close_range(4, ~0U, 0);
  ::execvpe(l.argv[0], l.argv, l.envp);
  const int error = errno;
  if (report >= 0) write_all(report, &error, sizeof error);
  ::_exit(127);
}

// The watcher: the parent of the client, in a group of its own, outside
// the command's group, so that no signal to that group reaches it. It
// reports the client's number, then waits until the client ends, the
// command asks it to stop (closing the stop pipe) or the command's process
// is gone (killed, even by SIGKILL); then it kills the client's group and
// reaps every process of it (those orphaned below it come to it: it is
// their subreaper), within a bound, and ends with the client's status.
[[noreturn]] void run_watcher(const Launch& l) {
  ::setpgid(0, 0);
  default_signals();
  // Its report may find the command gone.
  ::signal(SIGPIPE, SIG_IGN);
  {
    std::array<int, 6> keep{l.in, l.out, l.err, l.report, l.stop, l.go};
    std::sort(keep.begin(), keep.end());
    close_all_but(keep.data(), keep.size());
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The end of a process of the client's group is waited for as a signal
  // (the client itself starts with none held).
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child_ended, nullptr);
  const int owner = open_pidfd(l.owner);
  if (::getppid() != l.owner) ::_exit(127);
  const pid_t self = ::getpid();
  const pid_t client = ::_Fork();
  if (client == 0) run_client(l, self);
  if (client < 0) {
    const pid_t failed = -errno;
    write_all(l.report, &failed, sizeof failed);
    ::_exit(127);
  }
  ::setpgid(client, client);
  write_all(l.report, &client, sizeof client);
  for (int fd : {l.in, l.out, l.err, l.report, l.go}) ::close(fd);
  const int ended = open_pidfd(client);
  for (;;) {
    std::array<pollfd, 3> watched{{{l.stop, POLLIN, 0}, {owner, POLLIN, 0}, {ended, POLLIN, 0}}};
    // Without process descriptors, the looks are timed.
    ::poll(watched.data(), watched.size(), owner >= 0 && ended >= 0 ? -1 : 100);
    siginfo_t info{};
    const bool client_done =
        ::waitid(P_PID, static_cast<id_t>(client), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    if (client_done || watched[0].revents != 0 || watched[1].revents != 0 || ::getppid() != l.owner) break;
  }
  // The client is not reaped yet: its number still names its group.
  ::kill(-client, SIGKILL);
  int code = 128 + SIGKILL;
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += kGoneLimit.count() / 1000;
  for (;;) {
    int status = 0;
    const pid_t reaped = ::waitpid(-client, &status, WNOHANG);
    if (reaped == client) code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (reaped > 0 || (reaped < 0 && errno == EINTR)) continue;
    if (reaped < 0) break;  // none of the group is left
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_nsec += 1'000'000'000;
      --left.tv_sec;
    }
    if (left.tv_sec < 0) break;
    ::sigtimedwait(&child_ended, nullptr, &left);
  }
  ::_exit(code & 0xff);
}

// The SSH client, run as git runs it, and a watcher of ours between the
// command and it. The watcher is what ends the client with the command:
// a signal to the command's group (a terminal's hang-up, `timeout`, a job
// cancelled) or SIGKILL of the command ends the command's process, and the
// watcher, which no signal to that group reaches, then kills the client's
// group (what the client starts, the `ssh` a `sh -c` forks, a ProxyCommand,
// goes with it) and reaps it. Ended from here, the same happens at once,
// and `end` returns only when the watcher has ended, nothing of the
// client's group being left.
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
  // input and giving it a moment to end by itself; then reaps its watcher.
  // Either way nothing of it is left: what the watcher did not end, because
  // it was killed first (by a signal, by the out-of-memory killer), is
  // ended here.
  void end(bool at_once);

 private:
  SshChild() = default;
  bool has_exited() const;
  // Kills what is left of the client's group and waits, within a bound,
  // until none of it is left. `watcher_killed`: the watcher ended by a
  // signal, so the group may hold processes it never ended.
  void end_group(bool watcher_killed);
  // Waits at most `limit` for the watcher to end.
  void wait_for_exit(milliseconds limit);

  // The watcher, a process descriptor of it, and the write end of the pipe
  // whose closing asks it to end the client.
  pid_t pid_ = -1;
  int pidfd_ = -1;
  // The client, whose number is its group's, and a process descriptor of
  // it: the group is signalled through it, which no later group that takes
  // the same number can receive.
  pid_t client_ = -1;
  int client_pidfd_ = -1;
  int stop_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string tail_;
  std::optional<int> status_;
};

// Moves `fd` above the standard descriptors (a host may have closed one of
// them, and a pipe made then takes its number), keeping it close-on-exec.
bool above_standard(int& fd) {
  if (fd > 2) return true;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  fd = moved;
  return moved >= 0;
}

std::expected<std::unique_ptr<SshChild>, std::string> SshChild::start(const std::vector<std::string>& argv,
                                                                       const std::string& shown) {
  std::array<std::array<int, 2>, 6> pipes;
  for (auto& pair : pipes) pair = {-1, -1};
  auto& [in, out, err, report, stop, go] = pipes;
  auto close_all = [&] {
    for (auto& pair : pipes)
      for (int& fd : pair) close_fd(fd);
  };
  for (auto& pair : pipes) {
    if (::pipe2(pair.data(), O_CLOEXEC) != 0 || !above_standard(pair[0]) || !above_standard(pair[1])) {
      const int error = errno;
      close_all();
      return std::unexpected(fmt::format("cannot start the SSH client: {}", std::strerror(error)));
    }
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const Launch launch{args.data(), environ, in[0], out[1], err[1], report[1], stop[0], go[0], ::getpid()};
  const pid_t watcher = ::_Fork();
  if (watcher == 0) run_watcher(launch);
  if (watcher < 0) {
    const int error = errno;
    close_all();
    return std::unexpected(fmt::format("cannot start the SSH client: {}", std::strerror(error)));
  }
  std::unique_ptr<SshChild> child(new SshChild);
  child->pid_ = watcher;
  child->pidfd_ = open_pidfd(watcher);
  child->stop_ = std::exchange(stop[1], -1);
  child->in_ = std::exchange(in[1], -1);
  child->out_ = std::exchange(out[0], -1);
  child->err_ = std::exchange(err[0], -1);
  const int report_fd = std::exchange(report[0], -1);
  int go_fd = std::exchange(go[1], -1);
  close_all();
  // The report: the client's number (or minus the errno of a failed
  // start), then the errno of a failed exec; its end once the client runs.
  // The client waits for the go pipe's end, given once a descriptor of it
  // is held: the number cannot name another process by then.
  std::array<char, 2 * sizeof(int)> said{};
  std::size_t got = 0;
  while (got < said.size()) {
    const ssize_t n = ::read(report_fd, said.data() + got, said.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got >= sizeof(pid_t) && go_fd >= 0) {
      pid_t reported = 0;
      std::memcpy(&reported, said.data(), sizeof reported);
      if (reported > 0) {
        child->client_ = reported;
        child->client_pidfd_ = open_pidfd(reported);
      }
      close_fd(go_fd);
    }
  }
  close_fd(go_fd);
  ::close(report_fd);
  pid_t client = 0;
  int exec_error = 0;
  std::memcpy(&client, said.data(), sizeof client);
  std::memcpy(&exec_error, said.data() + sizeof client, sizeof exec_error);
  if (got == said.size() || got < sizeof client || client < 0) {
    child->end(true);
    const int error = got == said.size() ? exec_error : got < sizeof client ? ECHILD : -client;
    if (error == ENOENT)
      return std::unexpected(fmt::format(
          "cannot run the SSH client `{}`: it is not installed (git over SSH needs the OpenSSH client, Debian's "
          "openssh-client)",
          shown));
    return std::unexpected(fmt::format("cannot run the SSH client `{}`: {}", shown, std::strerror(error)));
  }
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

void SshChild::wait_for_exit(milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!has_exited()) {
    const auto now = Clock::now();
    if (now >= deadline) return;
    // The watcher's descriptor is ready when it has ended; without one the
    // looks are timed.
    pollfd watched{pidfd_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1);
    ::poll(&watched, 1, static_cast<int>(pidfd_ >= 0 ? left.count() : std::min<std::int64_t>(left.count(), 10)));
  }
}

void SshChild::end(bool at_once) {
  if (pid_ < 0) return;
  close_fd(in_);
  if (!at_once) {
    const auto deadline = Clock::now() + kEndGrace;
    while (!has_exited() && Clock::now() < deadline && !interrupted()) {
      std::array<pollfd, 2> watched{{{err_, POLLIN, 0}, {pidfd_, POLLIN, 0}}};
      ::poll(watched.data(), watched.size(), 20);
      take_stderr();
    }
  }
  // The watcher kills the client's group and reaps it, within its bound.
  close_fd(stop_);
  wait_for_exit(kGoneLimit + kEndGrace);
  if (!has_exited()) ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  if (!status_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid_ = -1;
  close_fd(pidfd_);
  end_group(WIFSIGNALED(status));
  take_stderr();
  close_fd(out_);
  close_fd(err_);
}

void SshChild::end_group(bool watcher_killed) {
  if (client_ < 0) return;
  // Through the client's descriptor where the system can signal a group
  // so; else by number, only when the watcher may have left the group
  // (having ended it, it leaves the number free for another group).
  auto signal_group = [&](int signal) {
    if (client_pidfd_ >= 0 &&
        ::pidfd_send_signal(client_pidfd_, signal, nullptr, PIDFD_SIGNAL_PROCESS_GROUP) == 0)
      return true;
    if (client_pidfd_ >= 0 && errno != EINVAL) return false;
    return watcher_killed && ::kill(-client_, signal) == 0;
  };
  if (signal_group(SIGKILL)) {
    // Killed processes leave the group when their new parent reaps them.
    const auto deadline = Clock::now() + kGoneLimit;
    while (signal_group(0) && Clock::now() < deadline) ::usleep(10'000);
  }
  client_ = -1;
  close_fd(client_pidfd_);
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
  SshProgram program;
  std::string host_key;
  const http::Client* client = nullptr;
  milliseconds stall_limit{0};
  LowSpeedWindow speed;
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

// What the client's configuration makes of the address (`-G`), asked of
// the same program: its output read up to a bound, within moments; none
// when it does not tell.
std::optional<SshResolvedHost> resolved_host(const SshTransport& t) {
  auto child = SshChild::start(ssh_config_query_line(t.program, t.address), t.program.shown);
  if (!child) return std::nullopt;
  SshChild& query = **child;
  std::string dump;
  std::array<char, 4096> buffer;
  const auto deadline = Clock::now() + kQueryLimit;
  for (;;) {
    if (interrupted() || Clock::now() >= deadline) {
      query.end(true);
      return std::nullopt;
    }
    const ssize_t n = ::read(query.output(), buffer.data(), buffer.size());
    if (n > 0) {
      dump.append(buffer.data(), static_cast<std::size_t>(n));
      if (dump.size() > kQueryBytes) {
        query.end(true);
        return std::nullopt;
      }
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      query.end(true);
      return std::nullopt;
    }
    std::array<pollfd, 2> watched{{{query.output(), POLLIN, 0}, {query.errors(), POLLIN, 0}}};
    ::poll(watched.data(), watched.size(), static_cast<int>(kLook.count()));
    if (watched[1].revents) query.take_stderr();
  }
  query.end(false);
  if (query.exit_status() != 0) return std::nullopt;
  return parse_ssh_config_dump(dump);
}

// The client ended its output, or its input refused more: it is let end
// and reaped. Its cause when it failed (-1, noted), else 0.
int client_ended(SshTransport& t) {
  t.child->end(false);
  const auto status = t.child->exit_status();
  if (status == 0) return 0;
  std::optional<SshResolvedHost> resolved;
  if (ssh_failure_names_host(t.child->stderr_tail())) resolved = resolved_host(t);
  auto cause = ssh_failure_text(t.child->stderr_tail(), t.address, status, resolved);
  if (!cause) return 0;
  if (!t.heard && ssh_host_unreachable(cause->text)) t.note_unreachable(cause->text);
  return fail(*cause);
}

// "host:port" of the server, as the failures name it.
std::string where(const SshTransport& t) { return fmt::format("{}:{}", t.address.host, t.address.port.value_or(22)); }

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
      // Before a first byte, the client may be waiting for something
      // else than the server: the agent, a file it reads.
      const std::string text =
          t.heard ? fmt::format("the server at {}:{} stopped sending: no data for {} ms", t.address.host,
                                t.address.port.value_or(22), t.stall_limit.count())
                  : ssh_no_answer_text(t.child->stderr_tail(), t.address, t.stall_limit);
      t.note_unreachable(text);
      return fail(text);
    }
    std::array<pollfd, 2> watched{{{fd, events, 0}, {t.child->errors(), POLLIN, 0}}};
    const auto before = Clock::now();
    const auto look = std::min(kLook, t.speed.left());
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(look.count()));
    // Silence past the stall limit is told as such, at the loop's top.
    if (!t.speed.waited(Clock::now() - before) && Clock::now() - t.last_heard < t.stall_limit) {
      t.child->end(true);
      return fail(t.speed.too_slow_text(where(t)));
    }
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
      t.speed.moved(static_cast<std::size_t>(n));
      if (auto past = note_listing_received(static_cast<std::size_t>(n), where(t))) {
        t.child->end(true);
        return fail(*past);
      }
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
      t.speed.moved(static_cast<std::size_t>(n));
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
  const auto limits = git_limits(options);
  if (!limits) return fail(limits.error());
  t.speed = LowSpeedWindow(*limits);
  if (t.client) {
    auto admission = t.client->hosts().admit(t.host_key);
    if (!admission) return fail(admission.error().detail.value_or(std::string(kInterruptedText)));
    t.turn = std::move(*admission);
  }
  // `core.sshCommand` of the system's and the user's git configuration, as
  // git reads them (never a repository's).
  auto configured = git_config_value("core.sshCommand");
  if (!configured) return fail(configured.error().message());
  t.program = ssh_program_from_environment(std::move(*configured));
  auto child =
      SshChild::start(ssh_command_line(t.program, t.address, service, options.connect_timeout), t.program.shown);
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
