// The connections the git client library makes, and the run they belong
// to. Its sockets are made through a stream of ours registered with it once:
// before connecting it asks the command's memory of unreachable hosts (the
// one its HTTP client keeps) and feeds it what it finds; it connects within
// the HTTP client's connection limit; and every wait, for the connection or
// for data, hears `interrupted()` and is bounded by the client's stall limit
// once connected. The library's TLS streams run over it too. Its SSH
// connections are the SSH client's processes (ssh_transport.hpp), under the
// same limits.
#pragma once

#include "kestro/remote/namespace.hpp"

#include <functional>
#include <optional>
#include <string>

#include "kestro/http/client.hpp"
#include "kestro/utils/error.hpp"

namespace kestro::remote {

// Registers the stream with the git client library: once per process,
// after the library's own set-up.
void register_git_connections();

// Runs `work` (the library's calls for one checkout) on a thread of its
// own while the calling thread waits on it, asking `interrupted()`. The git
// connections `work` opens use `client`'s host memory and limits (the
// defaults of a client, with no memory, when none is given). When the
// calling thread is asked to stop, `interrupted()` answers true within
// `work`, whose every wait then ends as interrupted.
void run_git_work(const http::Client* client, const std::function<void()>& work);

// Within `work`: the client its connections use, if the run named one.
const http::Client* git_work_client();

// Within `work`: why a connection failed, in words better than those the
// library will give for it (an SSH client's own cause, a stall, a stop),
// with its hints. The first reason noted stays; `git_work_end_reason`
// gives it.
void note_git_work_end(HintedText why);
std::optional<HintedText> git_work_end_reason();

}  // namespace kestro::remote
