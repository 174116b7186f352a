#include "kestro/utils/fault_hook.hpp"

#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "kestro/utils/fs.hpp"

namespace kestro {

namespace {

std::mutex g_mutex;
std::shared_ptr<const FaultHook> g_hook;  // null: the default

}  // namespace

void default_fault_report(const FaultInfo& fault) {
  std::string text = "kestro: internal failure: ";
  text += fault.message;
  text += '\n';
  (void)write_all(STDERR_FILENO, text);  // nowhere left to report to when this fails
}

FaultHook take_fault_hook() {
  std::lock_guard lock(g_mutex);
  std::shared_ptr<const FaultHook> hook = std::exchange(g_hook, nullptr);
  return hook ? *hook : FaultHook(default_fault_report);
}

void set_fault_hook(FaultHook hook) {
  auto shared = std::make_shared<const FaultHook>(std::move(hook));
  std::lock_guard lock(g_mutex);
  g_hook = std::move(shared);
}

void report_fault(const FaultInfo& fault) noexcept {
  try {
    std::shared_ptr<const FaultHook> hook;
    {
      std::lock_guard lock(g_mutex);
      hook = g_hook;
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
