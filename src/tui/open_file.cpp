#include "process/path_argument.h"
#include "process/process.h"
#include "tui/model.h"

namespace tui {

void systemOpen(const std::string& path) {
#ifdef __APPLE__
  constexpr const char* kOpen = "open";
#else
  // On Linux "open" is another program (openvt); the desktop's opener is xdg-open.
  constexpr const char* kOpen = "xdg-open";
#endif
  process::Command cmd{kOpen, {process::pathArgument(path)}, std::nullopt, {}};
  Status started = process::startDetached(cmd);
  (void)started;  // nothing to show: the screen stays as it is
}

}  // namespace tui
