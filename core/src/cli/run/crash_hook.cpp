#include "kestro/cli/run/crash_hook.hpp"

#include <unistd.h>

#include "kestro/utils/fs.hpp"
#include "kestro/utils/fault_hook.hpp"

namespace kestro::cli {

void install_crash_hook() {
  (void)wrap_fault_hook_once("crash banner", [](FaultHook previous) -> FaultHook {
    return [previous = std::move(previous)](const FaultInfo& fault) {
      (void)write_all(STDERR_FILENO, kCrashBanner);  // nothing sound to do when stderr is gone
      previous(fault);
    };
  });
}

}  // namespace kestro::cli
