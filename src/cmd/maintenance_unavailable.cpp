// Placeholder until the maintenance actions land in this build; delete with their arrival.
#include "cmd/actions.h"

namespace cmd {

int handleInstallFFmpeg(std::FILE*, std::FILE* err) {
  std::fputs("Error: --install-ffmpeg is not available in this build\n", err);
  return 1;
}

int handleUpdate(std::FILE*, std::FILE* err) {
  std::fputs("Error: --update is not available in this build\n", err);
  return 1;
}

}  // namespace cmd
