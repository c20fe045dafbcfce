#include "ffmpeg/ffmpeg.h"

#include "base/files.h"
#include "base/paths.h"
#include "process/process.h"

#include <cstdlib>

namespace ffmpeg {

Expected<std::string> cacheDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return Error("$HOME is not defined");
  return paths::joinPath(paths::joinPath(home, ".quarvel"), "bin");
}

Expected<std::string> BinaryPath() {
  Expected<std::string> dir = cacheDir();
  if (!dir) return std::move(dir).error();
  return paths::joinPath(*dir, "ffmpeg");
}

Expected<std::string> Resolve() {
  if (Expected<std::string> cached = BinaryPath(); cached && files::exists(*cached)) return *cached;
  if (Expected<std::string> found = process::lookPath("ffmpeg"); found) return *found;
  return Error("ffmpeg not found — run `quarvel --install-ffmpeg` or install it manually");
}

bool IsAvailable() { return Resolve().has_value(); }

Status Run(const std::vector<std::string>& args) {
  Expected<std::string> path = Resolve();
  if (!path) return std::move(path).error();
  process::Result result = process::run(process::Command{*path, args});
  if (result.status) return {};
  Error cause = std::move(result.status).error();
  std::string text = fmt::format("ffmpeg error: {}\n{}", cause.text(), result.output);
  return Error(std::move(text), std::move(cause));
}

}  // namespace ffmpeg
