#include "cmd/root.h"

#include "base/files.h"
#include "cmd/actions.h"
#include "cmd/globs.h"

#include <fmt/format.h>

#include <cstdlib>

namespace cmd {

const std::string& usageText() {
  static const std::string text =
      "quarvel - Universal file converter\n"
      "\n"
      "Usage:\n"
      "  quarvel [files...]              Convert files interactively\n"
      "  quarvel *.png                   Convert all PNG files\n"
      "  quarvel ./photos/               Convert all files in directory\n"
      "  quarvel file.csv -d ./output/   Output to specific directory\n"
      "\n"
      "Flags:\n"
      "  -d, --output-dir <dir>   Output converted files to this directory\n"
      "  --install-ffmpeg          Download and install ffmpeg for audio/video\n"
      "  --update                  Update quarvel to the latest version\n"
      "  -h, --help               Show this help\n"
      "  -v, --version            Show version\n"
      "  --to <format>            Convert listed files to <format> without the screen\n"
      "\n"
      "Interactive Controls:\n"
      "  \u2191/\u2193 or j/k              Navigate files\n"
      "  \u2190/\u2192 or h/l              Change target format\n"
      "  space                    Toggle file selection\n"
      "  a                        Select / deselect all\n"
      "  c or enter               Start conversion\n"
      "  d                        Remove file from list\n"
      "  ?                        Toggle help\n"
      "  q or ctrl+c              Quit";
  return text;
}

void printUsage(std::FILE* out) {
  std::fputs(usageText().c_str(), out);
  std::fputc('\n', out);
}

int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  std::vector<std::string> pathArgs;
  std::string outputDir;
  std::string batchFormat;
  bool batch = false, install = false, update = false;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      printUsage(out);
      return 0;
    }
    if (arg == "-v" || arg == "--version") {
      fmt::print(out, "quarvel v{}\n", kVersion);
      return 0;
    }
    if (arg == "--install-ffmpeg") {
      install = true;
    } else if (arg == "--update") {
      update = true;
    } else if (arg == "-d" || arg == "--output-dir") {
      if (i + 1 >= args.size()) {
        std::fputs("Error: -d requires a directory argument\n", err);
        return 1;
      }
      outputDir = args[++i];
    } else if (arg == "--to") {
      if (i + 1 >= args.size()) {
        std::fputs("Error: --to requires a format argument\n", err);
        return 1;
      }
      batchFormat = args[++i];
      batch = true;
    } else if (!arg.empty() && arg[0] == '-') {
      fmt::print(err, "Unknown flag: {}\n", arg);
      std::fflush(err);
      printUsage(out);
      return 1;
    } else {
      pathArgs.push_back(arg);
    }
  }

  if (install) return handleInstallFFmpeg(out, err);
  if (update) return handleUpdate(out, err);

  if (!outputDir.empty()) {
    Status made = files::makeDirs(outputDir, 0755);
    if (!made) {
      fmt::print(err, "Error creating output directory: {}\n", made.error());
      return 1;
    }
  }
  std::vector<std::string> expanded = expandGlobs(pathArgs);
  if (expanded.empty()) expanded.push_back(".");
  if (batch) return runBatch(expanded, outputDir, batchFormat, out, err);
  return runInteractive(expanded, outputDir, err);
}

void Execute(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = run(args, stdout, stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  if (status != 0) std::exit(status);
}

}  // namespace cmd
