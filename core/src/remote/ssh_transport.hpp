// The git client library's SSH connections: a transport of ours, registered
// for every SSH spelling of an address, that runs the system's SSH client
// (ssh_command.hpp) as git does, in a process group of its own under a
// watcher process of ours, and speaks git's protocol over its standard
// input and output. OpenSSH brings the agent, every key type,
// ~/.ssh/config and known_hosts with its own rules; we bring the limits: no
// data for the stall limit ends the client as stalled (and the host is
// remembered as unreachable for the command), a transfer below the
// low-speed rule or a reference listing past its bound ends it too
// (GitLimits in git_connection.hpp), a stop asked ends it within moments,
// and its group is always ended and reaped, leaving no process and no
// descriptor behind, even when the command itself is killed (the watcher
// sees it go). When the client fails, its last lines on standard error are
// the failure's cause (git_work_end_reason in git_connection.hpp).
#pragma once

#include "kestro/remote/namespace.hpp"

namespace kestro::remote {

// Registers the transport: once per process, after the library's set-up.
void register_ssh_transport();

}  // namespace kestro::remote
