#include "converter/font/font.h"

#include "base/files.h"
#include "converter/families.h"
#include "process/process.h"

#include <string_view>

namespace converter {

namespace {

// The paths arrive as arguments and never enter the text. fontTools saves
// in the format it loaded unless told otherwise, so the flavor follows the
// output's extension.
constexpr std::string_view kFontScript = R"(import sys
try:
    import os.path
    from fontTools.ttLib import TTFont
    font = TTFont(sys.argv[1])
    ext = os.path.splitext(sys.argv[2])[1].lower()
    font.flavor = {".woff": "woff", ".woff2": "woff2"}.get(ext)
    font.save(sys.argv[2])
    print("OK")
except ImportError:
    print("ERROR: fonttools not installed. Run: pip install fonttools brotli")
    sys.exit(1)
except Exception as e:
    print("ERROR: " + str(e))
    sys.exit(1)
)";

struct Pair {
  std::string_view source;
  std::string_view targets[3];
};

constexpr Pair kAccepted[] = {
    {"ttf", {"otf", "woff", "woff2"}},
    {"otf", {"ttf", "woff", "woff2"}},
    {"woff", {"ttf", "otf", "woff2"}},
    {"woff2", {"ttf", "otf", "woff"}},
};

bool accepted(const std::string& source, const std::string& target) {
  for (const Pair& p : kAccepted) {
    if (p.source != source) continue;
    for (std::string_view t : p.targets) {
      if (t == target) return true;
    }
  }
  return false;
}

std::string trimmed(std::string_view s) {
  const char* space = " \t\n\r\f\v";
  size_t begin = s.find_first_not_of(space);
  if (begin == std::string_view::npos) return "";
  size_t end = s.find_last_not_of(space);
  return std::string(s.substr(begin, end - begin + 1));
}

Status writeScript(files::TempFile& script) { return files::writeAll(script.fd(), script.path(), kFontScript); }

}  // namespace

PythonRun runPython(const std::string& interpreter, const std::string& script, const std::string& input,
                    const std::string& output) {
  process::Result r = process::run(process::Command{interpreter, {script, input, output}});
  return PythonRun{trimmed(r.output), std::move(r.status)};
}

Status fontConvertViaFFmpeg(const std::string& input, const std::string& output) {
  Expected<files::TempFile> script = files::TempFile::create("", "quarvel-font-", ".py");
  if (!script) return wrapError("creating temp script", std::move(script).error());
  // The temporary file is removed when `script` goes away, on every way out.
  QV_TRY(writeScript(*script));
  script->close();
  // fontTools writes a temporary name beside the output, which takes its
  // name only after a successful run.
  Expected<files::OutputFile> file = files::OutputFile::create(output, 0666);
  if (!file) return wrapError("creating output", std::move(file).error());
  QV_TRY(file->closeDescriptor());
  for (const char* interpreter : {"python3", "python"}) {
    PythonRun run = runPython(interpreter, script->path(), input, file->tempPath());
    if (run.status && !run.output.empty()) return file->commit();
    if (int err = process::outputWriteFailure(run.output); err != 0) return files::writeError(err);
  }
  return Error("font conversion requires Python + fonttools. Install with: pip install fonttools brotli");
}

Status convertFont(const std::string& input, const std::string& output, const std::string& ext,
                   const std::string& target) {
  if (!accepted(ext, target)) return errorf("font conversion from {} to {} is not supported", ext, target);
  return fontConvertViaFFmpeg(input, output);
}

}  // namespace converter
