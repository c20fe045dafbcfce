// The actions the command line starts after it has read its arguments. Each
// returns the exit status; output goes to the given streams.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace cmd {

// --install-ffmpeg.
int handleInstallFFmpeg(std::FILE* out, std::FILE* err);

// --update.
int handleUpdate(std::FILE* out, std::FILE* err);

// The interactive converter on the expanded paths; returns when the user quits.
int runInteractive(const std::vector<std::string>& paths, const std::string& outputDir, std::FILE* err);

// --to FORMAT: every listed file converted without the screen.
int runBatch(const std::vector<std::string>& paths, const std::string& outputDir, const std::string& format,
             std::FILE* out, std::FILE* err);

}  // namespace cmd
