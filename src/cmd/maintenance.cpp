/*
 * Prints the messages around two maintenance jobs and turns their outcome into an exit status, 0
 * or 1. The two handlers at the end pass the real download and update as callbacks to the
 * functions above them, which do the printing. Progress flows back through a callback that writes
 * to `out`, while failures go to `err`.
 */
#include "cmd/maintenance.h"

#include "cmd/actions.h"
#include "cmd/say.h"
#include "ffmpeg/ffmpeg.h"
#include "term/stream_text.h"
#include "text/printable.h"

#include <fmt/format.h>

namespace cmd {

int installFFmpeg(std::FILE* out, std::FILE* err, const std::function<Status(const ffmpeg::DownloadProgressFn&)>& download) {
  if (ffmpeg::IsAvailable()) {
    Expected<std::string> path = ffmpeg::Resolve();
    sayOut(out, fmt::format("ffmpeg is already available at: {}\n", term::forStream(out, path ? *path : "")));
    return 0;
  }
  sayOut(out, "Downloading ffmpeg...\n");
  Status done = download([out](int64_t bytes) {
    // The carriage return redraws one line in place, which is why the messages after it begin with
    // a newline. The cast comes before the divisions to keep the fraction: 1572864 bytes show as
    // 1.5 MB.
    sayOut(out, fmt::format("\r  Downloaded {:.1f} MB", static_cast<double>(bytes) / 1024 / 1024));
  });
  if (!done) {
    sayErr(err, fmt::format("\nError downloading ffmpeg: {}\n", term::forStream(err, done.error().text())));
    return 1;
  }
  sayOut(out, "\n  ffmpeg installed successfully!\n");
  return 0;
}

int selfUpdate(std::FILE* out, std::FILE* err, const std::function<Status(const update::ProgressFn&)>& run) {
  // The release's tag and texts come from a server: shown safely whatever
  // the streams are.
  Status done = run([out](const std::string& line) {
    sayOut(out, text::printable(line, true) + "\n");
  });
  if (!done) {
    sayErr(err, fmt::format("Update failed: {}\n", text::printable(done.error().text(), true)));
    return 1;
  }
  return 0;
}

int handleInstallFFmpeg(std::FILE* out, std::FILE* err) {
  return installFFmpeg(out, err, [](const ffmpeg::DownloadProgressFn& progress) { return ffmpeg::Download(progress); });
}

int handleUpdate(std::FILE* out, std::FILE* err) {
  return selfUpdate(out, err, [](const update::ProgressFn& progress) { return update::Run(progress); });
}

}  // namespace cmd
