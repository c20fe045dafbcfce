#include "converter/font/font.h"

#include "base/files.h"
#include "base/output_file.h"
#include "base/teardown.h"
#include "process/process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>

namespace converter {

namespace {

constexpr std::string_view kNoFontTools =
    "font conversion requires Python + fonttools. Install with: pip install fonttools brotli";

// The paths arrive as arguments and never enter the text. Every table is
// decompiled right after loading, so a damaged font is reported as a reading
// failure rather than half-way through saving. fontTools saves in the format
// it loaded unless told otherwise, so the flavor follows the target (the
// third argument); a "ttf" target gets TrueType outlines (cubic CFF curves
// turned into quadratic ones by cu2qu).
constexpr std::string_view kFontScript = R"(import sys

def fail(step, e):
    reason = " ".join(str(e).split()) or type(e).__name__
    print("ERROR: " + step + ": " + reason)
    sys.exit(1)

try:
    from fontTools.ttLib import TTFont, newTable
except ImportError:
    print("ERROR: fonttools not installed. Run: pip install fonttools brotli")
    sys.exit(1)

def to_truetype(font):
    from fontTools.pens.cu2quPen import Cu2QuPen
    from fontTools.pens.ttGlyphPen import TTGlyphPen
    if "CFF2" in font:
        raise ValueError("CFF2 outlines cannot be converted to TrueType")
    order = font.getGlyphOrder()
    glyphs = font.getGlyphSet()
    quadratic = {}
    for name in order:
        pen = TTGlyphPen(glyphs)
        glyphs[name].draw(Cu2QuPen(pen, 1.0, reverse_direction=True))
        quadratic[name] = pen.glyph()
    font["loca"] = newTable("loca")
    glyf = font["glyf"] = newTable("glyf")
    glyf.glyphOrder = order
    glyf.glyphs = quadratic
    del font["CFF "]
    if "VORG" in font:
        del font["VORG"]
    glyf.compile(font)
    hmtx = font["hmtx"]
    for name, glyph in quadratic.items():
        if hasattr(glyph, "xMin"):
            hmtx[name] = (hmtx[name][0], glyph.xMin)
    maxp = font["maxp"] = newTable("maxp")
    maxp.tableVersion = 0x00010000
    maxp.maxZones = 1
    for field in ("maxTwilightPoints", "maxStorage", "maxFunctionDefs", "maxInstructionDefs",
                  "maxStackElements", "maxSizeOfInstructions", "maxComponentElements"):
        setattr(maxp, field, 0)
    post = font["post"]
    post.formatType = 2.0
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = order
    font.sfntVersion = "\000\001\000\000"

try:
    font = TTFont(sys.argv[1])
    for tag in font.keys():
        font[tag]
except MemoryError:
    print("ERROR: reading font: out of memory")
    sys.exit(1)
except Exception as e:
    fail("reading font", e)

try:
    target = sys.argv[3]
    if target == "ttf" and font.sfntVersion == "OTTO":
        to_truetype(font)
    font.flavor = {"woff": "woff", "woff2": "woff2"}.get(target)
    font.save(sys.argv[2])
    print("OK")
except MemoryError:
    print("ERROR: writing font: out of memory")
    sys.exit(1)
except Exception as e:
    fail("writing font", e)
)";

// The font formats, each read and written through fontTools. The script
// takes the target's name and picks the flavor and the outlines by it.
struct FontFormat {
  std::string_view name;  // the extension and the target name, in lower case
  Needs needs;            // fontTools holds the whole font
  AcceptedSettings settings;
};

constexpr FontFormat kFormats[] = {
    {"ttf", Needs::kWhole, {}},
    {"otf", Needs::kWhole, {}},
    {"woff", Needs::kWhole, {}},
    {"woff2", Needs::kWhole, {}},
};

const FontFormat* fontFormat(std::string_view name) {
  for (const FontFormat& f : kFormats)
    if (f.name == name) return &f;
  return nullptr;
}

// Every format goes to each of the others.
bool accepted(std::string_view source, std::string_view target) {
  const FontFormat* from = fontFormat(source);
  const FontFormat* to = fontFormat(target);
  return from && to && from != to;
}

std::string trimmed(std::string_view s) {
  const char* space = " \t\n\r\f\v";
  size_t begin = s.find_first_not_of(space);
  if (begin == std::string_view::npos) return "";
  size_t end = s.find_last_not_of(space);
  return std::string(s.substr(begin, end - begin + 1));
}

std::string lastLine(std::string_view s) {
  size_t nl = s.rfind('\n');
  return std::string(nl == std::string_view::npos ? s : s.substr(nl + 1));
}

// A folder only this user can enter, created in the system's temporary
// folder and removed with everything in it when the object goes away.
class PrivateDir {
 public:
  static Expected<PrivateDir> create() {
    // `mkdtemp` replaces the X's in this string in place, so afterwards `pattern` is the real
    // path. On failure no folder was made and nothing is registered.
    std::string pattern = files::tempDir() + "/quarvel-font-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return files::systemError("mkdtemp", pattern, errno);
    // mkdtemp makes it 0700 already; say so in case the platform differs.
    ::chmod(pattern.c_str(), 0700);
    teardown::addTemporary(pattern);  // removed with everything in it if the program stops early
    return PrivateDir(std::move(pattern));
  }
  // The source's path is cleared explicitly because a moved-from string has no guaranteed content,
  // and its destructor would otherwise delete the folder the new object now owns.
  PrivateDir(PrivateDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateDir& operator=(PrivateDir&&) = delete;
  ~PrivateDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // Removed first and unregistered after, so that a program stopping in between still has the
    // folder on its clean-up list. The `ec` overload keeps a failed removal from throwing out of
    // the destructor.
    std::filesystem::remove_all(path_, ec);
    teardown::removeTemporary(path_);
  }
  const std::string& path() const { return path_; }

 private:
  explicit PrivateDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

Status writeScript(const std::string& path) {
  // O_EXCL makes an existing file of that name an error instead of overwriting it, and O_CLOEXEC
  // keeps the descriptor from passing to a started program.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return files::systemError("open", path, errno);
  Status s = files::writeAll(fd, path, kFontScript);
  // Closed whether or not the write worked; a close error counts only when the write succeeded, so
  // the first error is the one reported.
  if (::close(fd) != 0 && s) s = files::systemError("close", path, errno);
  return s;
}

// Moves the finished font from the private folder to `output`: renamed when
// both are on one file system, else written beside the output by the shared
// writer and renamed over it, so an earlier output survives a failure.
Status placeOutput(const std::string& made, const std::string& output) {
  QV_TRY(files::mayReplace(output));
  if (::rename(made.c_str(), output.c_str()) == 0) return {};
  if (errno != EXDEV) return files::systemError("rename", output, errno);
  Expected<std::string> data = files::readWholeFile(made);
  if (!data) return std::move(data).error();
  return files::writeWholeFile(output, *data);
}

bool hasFontTools(const std::string& interpreter) {
  process::Result r = process::run(process::Command{interpreter, {"-I", "-c", "import fontTools"}});
  return r.started && r.status;
}

std::mutex pythonMutex;
std::string fallbackPython = "/usr/bin/python3";
std::map<std::string, std::string> pythonBySearchPath;

}  // namespace

void setFallbackFontPython(std::string path) {
  std::lock_guard<std::mutex> lock(pythonMutex);
  fallbackPython = std::move(path);
  // A remembered answer may be the old fallback, so the cache is emptied.
  pythonBySearchPath.clear();
}

Expected<std::string> fontPython() {
  const char* pathEnv = std::getenv("PATH");
  std::string searchPath = pathEnv ? pathEnv : "";
  std::lock_guard<std::mutex> lock(pythonMutex);
  if (auto it = pythonBySearchPath.find(searchPath); it != pythonBySearchPath.end()) return it->second;
  for (const char* name : {"python3", "python"}) {
    Expected<std::string> found = process::lookPath(name);
    if (found && hasFontTools(*found)) return pythonBySearchPath[searchPath] = *found;
  }
  if (hasFontTools(fallbackPython)) return pythonBySearchPath[searchPath] = fallbackPython;
  return Error(ErrorKind::kMissingProgram, std::string(kNoFontTools));
}

PythonRun runPython(const std::string& interpreter, const std::string& script, const std::string& input,
                    const std::string& output, const std::optional<process::Bounds>& bounds) {
  std::string target = std::filesystem::path(output).extension().string();
  if (!target.empty()) target.erase(0, 1);
  for (char& c : target) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  process::Command command{interpreter, {"-I", script, input, output, target}};
  if (bounds) {
    command.timeLimit = bounds->time;
    command.memoryLimit = bounds->memory;
  }
  process::Result r = process::run(command);
  // A MemoryError has no message of its own: the script's answer is a bare "ERROR:".
  std::string said = trimmed(r.output);
  const bool outOfMemory = bounds && !r.status && (r.outOfMemory || said == "ERROR:");
  return PythonRun{std::move(said), std::move(r.status), r.timedOut, outOfMemory, r.messages()};
}

Status fontConvertViaFFmpeg(const std::string& input, const std::string& output) {
  Expected<std::string> python = fontPython();
  if (!python) return std::move(python).error();
  Expected<PrivateDir> dir = PrivateDir::create();
  if (!dir) return wrapError("creating temp script", std::move(dir).error());
  std::string script = dir->path() + "/convert.py";
  QV_TRY(writeScript(script));
  std::string ext = std::filesystem::path(output).extension().string();
  std::string made = dir->path() + "/font" + ext;
  struct stat st{};
  const process::Bounds bounds =
      process::boundsForInput(::stat(input.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0);
  PythonRun run = runPython(*python, script, input, made, bounds);
  const std::string name = std::filesystem::path(*python).filename().string();
  if (run.timedOut) return errorf("{} {}", name, run.status.error().text());
  if (run.outOfMemory) return errorf("{} failed under its {} MB memory bound: {}", name, bounds.memory >> 20, run.messages);
  std::string answer = lastLine(run.output);
  if (run.status && answer == "OK") return placeOutput(made, output);
  if (!run.status) {
    int err = process::outputWriteFailure(run.messages);
    if (err == 0) err = process::outputWriteFailure(run.status.error().text());
    if (err != 0) return files::writeError(err);
  }
  if (answer.starts_with("ERROR: fonttools not installed")) return Error(ErrorKind::kMissingProgram, std::string(kNoFontTools));
  if (answer.starts_with("ERROR: ")) return Error(answer.substr(7));
  if (!run.status) return errorf("font conversion failed: {}", run.status.error().text());
  return Error("font conversion failed: the font script gave no answer");
}

FamilyFormats fontFamilyFormats() {
  FamilyFormats formats;
  for (const FontFormat& f : kFormats) {
    formats.readers.push_back({f.name});
    formats.writers.push_back({f.name});
  }
  formats.resolves = accepted;
  return formats;
}

Status convertFont(const Conversion& job) {
  const std::string &input = job.input, &output = job.output, &ext = job.ext, &target = job.target;

  if (!accepted(ext, target)) return errorf("font conversion from {} to {} is not supported", ext, target);
  return fontConvertViaFFmpeg(input, output);
}

}  // namespace converter
