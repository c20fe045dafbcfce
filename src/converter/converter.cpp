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

#include <new>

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

Status convertFamily(const detect::FileCategory& category, const std::string& input, const std::string& output,
                     const std::string& ext, const std::string& target, const Progress& progress) {
  if (category == "data") return convertData(input, output, ext, target);
  if (category == "document") return convertDocument(input, output, ext, target);
  if (category == "image") return convertImage(input, output, target);
  if (category == "audio" || category == "video") return convertMedia(input, output, target, progress);
  if (category == "spreadsheet") return convertSpreadsheet(input, output, ext, target);
  if (category == "font") return convertFont(input, output, ext, target);
  return errorf("unsupported file type: {}", ext);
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
               std::span<const std::string> listed, const Progress& progress) {
  const std::string ext = paths::extensionOf(input);
  const detect::FileCategory category = detect::DetectCategory(ext);
  Result result{input, outputPathFor(input, target, outputDir, listed), std::nullopt};
  const std::string& output = result.OutputPath;

  // Running out of memory ends this conversion only; what the family
  // wrote so far is cleaned up by its writer as on any other failure.
  Status status;
  try {
    status = convertFamily(category, input, output, ext, target, progress);
  } catch (const std::bad_alloc&) {
    status = Error("out of memory");
  }
  if (!status) result.Err = std::move(status).error();
  return result;
}

}  // namespace converter
