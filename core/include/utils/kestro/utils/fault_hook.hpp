// The process-wide fault hook: what runs when an internal failure (a broken
// precondition, an exception no layer expected) is contained at an entry
// boundary, before the failure is turned into the host's error. The default
// hook writes the fault report to standard error; a hook may wrap the one it
// replaces (take it, keep it, call it after its own output).
#pragma once

#include <functional>
#include <string_view>

namespace kestro {

struct FaultInfo {
  std::string_view message;
};

using FaultHook = std::function<void(const FaultInfo&)>;

// Writes "kestro: internal failure: {message}\n" to standard error.
void default_fault_report(const FaultInfo& fault);

// Takes the installed hook out; the default one is installed until the next
// `set_fault_hook`.
FaultHook take_fault_hook();
void set_fault_hook(FaultHook hook);

// Installs `wrap(previous)` in place of the installed hook, unless a layer
// named `layer` was wrapped in before: a layer meant for the whole process
// (the command line's crash banner) is added once however often its
// installer runs, by every copy of this library that shares the cell, from
// any thread. Whether it wrapped. `set_fault_hook` and `take_fault_hook`
// forget the layers.
bool wrap_fault_hook_once(std::string_view layer, const std::function<FaultHook(FaultHook)>& wrap);

// Runs the installed hook. Never throws: a hook that throws is cut short.
void report_fault(const FaultInfo& fault) noexcept;

// Where the hook is kept. A host that loads several copies of this library
// into one process (one per extension file) hands every copy the cell of the
// first, so that there is one hook per process. Switch before the copy
// installs or takes a hook.
struct FaultHookCell;
FaultHookCell* fault_hook_cell();
void use_fault_hook_cell(FaultHookCell* cell);

}  // namespace kestro
