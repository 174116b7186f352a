#include "kestro/utils/fault_hook.hpp"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestro/utils/fs.hpp"

namespace kestro {

struct FaultHookCell {
  std::mutex mutex;
  std::shared_ptr<const FaultHook> hook;  // null: the default
  // The layers `wrap_fault_hook_once` put into `hook`; a hook set or taken
  // out by other means forgets them.
  std::vector<std::string> layers;
};

namespace {

FaultHookCell g_own_cell;
std::atomic<FaultHookCell*> g_cell{&g_own_cell};

FaultHookCell& cell() { return *g_cell.load(std::memory_order_acquire); }

}  // namespace

FaultHookCell* fault_hook_cell() { return &cell(); }

void use_fault_hook_cell(FaultHookCell* other) { g_cell.store(other, std::memory_order_release); }

void default_fault_report(const FaultInfo& fault) {
  std::string text = "kestro: internal failure: ";
  text += fault.message;
  text += '\n';
  (void)write_all(STDERR_FILENO, text);  // nowhere left to report to when this fails
}

FaultHook take_fault_hook() {
  FaultHookCell& c = cell();
  std::lock_guard lock(c.mutex);
  std::shared_ptr<const FaultHook> hook = std::exchange(c.hook, nullptr);
  c.layers.clear();
  return hook ? *hook : FaultHook(default_fault_report);
}

void set_fault_hook(FaultHook hook) {
  auto shared = std::make_shared<const FaultHook>(std::move(hook));
  FaultHookCell& c = cell();
  std::lock_guard lock(c.mutex);
  c.hook = std::move(shared);
  c.layers.clear();
}

bool wrap_fault_hook_once(std::string_view layer, const std::function<FaultHook(FaultHook)>& wrap) {
  FaultHookCell& c = cell();
  std::lock_guard lock(c.mutex);
  for (const std::string& present : c.layers)
    if (present == layer) return false;
  FaultHook previous = c.hook ? *c.hook : FaultHook(default_fault_report);
  c.hook = std::make_shared<const FaultHook>(wrap(std::move(previous)));
  c.layers.emplace_back(layer);
  return true;
}

void report_fault(const FaultInfo& fault) noexcept {
  try {
    std::shared_ptr<const FaultHook> hook;
    {
      FaultHookCell& c = cell();
      std::lock_guard lock(c.mutex);
      hook = c.hook;
    }
    if (hook)
      (*hook)(fault);
    else
      default_fault_report(fault);
  } catch (...) {
    // The report is best effort; the failure itself is still handed on.
  }
}

}  // namespace kestro
