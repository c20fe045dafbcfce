#include "process/path_argument.h"
#include "process/process.h"
#include "tui/model.h"

namespace tui {

Status systemOpen(const std::string& path) {
#ifdef __APPLE__
  constexpr const char* kOpen = "open";
  constexpr const char* kMissing = "no program to open files";
#else
  // On Linux "open" is another program (openvt); the desktop's opener is xdg-open.
  constexpr const char* kOpen = "xdg-open";
  constexpr const char* kMissing = "no program to open files: install xdg-utils";
#endif
  Expected<std::string> program = process::lookPath(kOpen);
  if (!program) return Error(ErrorKind::kMissingProgram, kMissing);
  process::Command cmd{*program, {process::pathArgument(path)}, std::nullopt, {}};
  return process::startDetached(cmd);
}

}  // namespace tui
