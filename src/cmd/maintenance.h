// The maintenance actions of the command line, --install-ffmpeg and --update:
// what they print around the work. The work itself is handed in, so that the
// output can be checked without a network; handleInstallFFmpeg and
// handleUpdate (actions.h) hand in the real thing.
#pragma once

#include "base/error.h"
#include "ffmpeg/download.h"
#include "update/update.h"

#include <cstdio>
#include <functional>

namespace cmd {

// Reports an ffmpeg already found, or runs `download` with a progress line
// ("\r  Downloaded 1.5 MB") and reports its outcome. Returns the exit status.
int installFFmpeg(std::FILE* out, std::FILE* err, const std::function<Status(const ffmpeg::DownloadProgressFn&)>& download);

// Runs `run`, printing each progress line; returns the exit status.
int selfUpdate(std::FILE* out, std::FILE* err, const std::function<Status(const update::ProgressFn&)>& run);

}  // namespace cmd
