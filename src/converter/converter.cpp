#include "converter/converter.h"

#include "base/files.h"
#include "base/paths.h"
#include "converter/data/data.h"
#include "converter/document/document.h"
#include "converter/font/font.h"
#include "converter/image/image.h"
#include "converter/media/media.h"
#include "converter/spreadsheet/spreadsheet.h"
#include "detect/detect.h"

namespace converter {

namespace {

// True when `candidate` names the input or a listed file.
bool isProtected(const std::string& candidate, const std::string& input, std::span<const std::string> listed) {
  const std::string clean = paths::cleanPath(candidate);
  if (clean == paths::cleanPath(input)) return true;
  const bool onDisk = files::exists(candidate);
  if (onDisk && files::sameFile(candidate, input)) return true;
  const std::string name = paths::baseName(clean);
  for (const std::string& other : listed) {
    if (paths::cleanPath(other) == clean) return true;
    // Another spelling of a listed file (a linked folder, "-d $PWD") keeps its
    // last element, so only those are looked up on disk.
    if (onDisk && paths::baseName(other) == name && files::sameFile(candidate, other)) return true;
  }
  return false;
}

}  // namespace

std::string outputPathFor(const std::string& input, const std::string& target, const std::string& outputDir,
                          std::span<const std::string> listed) {
  std::string base = paths::baseName(input);
  std::string_view ext = paths::literalExtension(base);
  base.resize(base.size() - ext.size());
  const std::string dir = outputDir.empty() ? paths::dirPath(input) : outputDir;

  std::string candidate = paths::joinPath(dir, base + "." + target);
  if (!isProtected(candidate, input, listed)) return candidate;
  candidate = paths::joinPath(dir, base + "_converted." + target);
  for (int n = 2; isProtected(candidate, input, listed); ++n) {
    candidate = paths::joinPath(dir, base + "_converted_" + std::to_string(n) + "." + target);
  }
  return candidate;
}

Result Convert(const std::string& input, const std::string& target, const std::string& outputDir,
               std::span<const std::string> listed) {
  const std::string ext = paths::extensionOf(input);
  const detect::FileCategory category = detect::DetectCategory(ext);
  Result result{input, outputPathFor(input, target, outputDir, listed), std::nullopt};
  const std::string& output = result.OutputPath;

  Status status;
  if (category == "data") {
    status = convertData(input, output, ext, target);
  } else if (category == "document") {
    status = convertDocument(input, output, ext, target);
  } else if (category == "image") {
    status = convertImage(input, output, target);
  } else if (category == "audio" || category == "video") {
    status = convertMedia(input, output, target);
  } else if (category == "spreadsheet") {
    status = convertSpreadsheet(input, output, ext, target);
  } else if (category == "font") {
    status = convertFont(input, output, ext, target);
  } else {
    status = errorf("unsupported file type: {}", ext);
  }
  if (!status) result.Err = std::move(status).error();
  return result;
}

}  // namespace converter
