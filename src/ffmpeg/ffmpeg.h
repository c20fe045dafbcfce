// Finding and running ffmpeg. A copy installed in the private cache folder
// (~/.quarvel/bin/ffmpeg) wins over one on the search path; nothing is
// remembered between calls, so every call looks again.
#pragma once

#include "base/error.h"

#include <string>
#include <vector>

namespace ffmpeg {

// The cache folder: $HOME/.quarvel/bin (not created here). Fails with
// "$HOME is not defined" when the home directory is unknown.
Expected<std::string> cacheDir();

// The cached executable: cacheDir()/ffmpeg.
Expected<std::string> BinaryPath();

// The ffmpeg to run: the cached one when anything exists at its path, else
// the first "ffmpeg" on the search path, else the error
// "ffmpeg not found — run `quarvel --install-ffmpeg` or install it manually".
Expected<std::string> Resolve();

// True when Resolve() succeeds.
bool IsAvailable();

// Runs the resolved ffmpeg with `args` (program name not included), standard
// input from /dev/null, and waits for it. On failure the error reads
// "ffmpeg error: CAUSE\nOUTPUT" with the run's error attached as its cause
// and everything ffmpeg printed as OUTPUT; Resolve's error comes back unchanged.
Status Run(const std::vector<std::string>& args);

}  // namespace ffmpeg
