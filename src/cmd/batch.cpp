#include "base/paths.h"
#include "cmd/actions.h"
#include "converter/converter.h"
#include "tui/file_list.h"

#include <fmt/format.h>
#include <unistd.h>

namespace cmd {

int runBatch(const std::vector<std::string>& pathArgs, const std::string& outputDir, const std::string& format,
             std::FILE* out, std::FILE* err) {
  const std::vector<tui::fileEntry> entries = tui::buildFileList(pathArgs);
  std::vector<std::string> listed;
  listed.reserve(entries.size());
  for (const tui::fileEntry& e : entries) listed.push_back(e.path);

  const std::string target = paths::toLower(format);
  const bool progress = ::isatty(::fileno(err)) == 1;
  int failures = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (progress) {
      fmt::print(err, "\r\x1b[K[{}/{}] {}", i + 1, entries.size(), entries[i].name);
      std::fflush(err);
    }
    converter::Result r = converter::Convert(entries[i].path, target, outputDir, listed);
    if (progress) std::fputs("\r\x1b[K", err);
    if (r.Err) {
      ++failures;
      fmt::print(err, "{}: {}\n", r.InputPath, r.Err->text());
      std::fflush(err);
    } else {
      fmt::print(out, "{} -> {}\n", r.InputPath, r.OutputPath);
      std::fflush(out);
    }
  }
  return entries.empty() || failures > 0 ? 1 : 0;
}

}  // namespace cmd
