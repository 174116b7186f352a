// The kinds of a locked project's source, by their short names: every source
// of the lock layer that reads, writes, orders, checks or converts a lock
// entry switches over them.
#pragma once

#include "kestro/lock/namespace.hpp"

#include "kestro/project/lock_source.hpp"

namespace kestro::lock {

using project::EditableSource;
using project::IndexKparSource;
using project::LocalKparSource;
using project::LocalSrcSource;
using project::RemoteGitSource;
using project::RemoteKparSource;
using project::RemoteSrcSource;
using project::Source;

}  // namespace kestro::lock
