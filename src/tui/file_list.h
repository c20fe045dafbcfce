// The list of files the converter works on: one fileEntry per supported file
// named on the command line or lying directly inside a named folder. Building
// it reads file information and folder listings only, and reports nothing.
#pragma once

#include "converter/conversion/conversion.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tui {

// A file's own settings, or none: held apart and shared by copies, so that
// an entry (one of many thousands) stays small. Reads as an optional.
class OwnSettings {
 public:
  OwnSettings() = default;
  OwnSettings(std::nullopt_t) {}
  OwnSettings& operator=(const converter::Settings& s) {
    value_ = std::make_shared<const converter::Settings>(s);
    return *this;
  }
  OwnSettings& operator=(std::nullopt_t) {
    value_.reset();
    return *this;
  }
  void reset() { value_.reset(); }
  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const converter::Settings& operator*() const { return *value_; }
  const converter::Settings* operator->() const { return value_.get(); }

 private:
  std::shared_ptr<const converter::Settings> value_;
};

struct fileEntry {
  std::string path;  // as named, or folder joined with the name (clean form)
  std::string name;  // last element, letter case kept
  std::string ext;   // lower case, no dot
  int64_t size = 0;
  std::string category;
  bool selected = false;
  int16_t convertedIdx = -1;  // the position in `formats` of the last conversion's target; -1 before any
  int32_t moreOutputs = 0;  // files the last conversion wrote besides outputPath (a PDF's other pages)
  std::string targetFormat;
  std::span<const std::string> formats;  // the catalogue's own list; never empty
  int formatIdx = 0;
  float progress = -1;  // while converting: the fraction done, when the conversion tells
  // "idle"; in a run "waiting", then "converting"; after it "done" or "error"
  std::string status = "idle";
  std::string error;
  std::string outputPath;
  std::string warning;          // the first warning of the last conversion
  // The folder of the file relative to the folder argument it was found in
  // at some depth ("" for a named file or one directly inside a named
  // folder); outputs into an output folder keep it.
  std::string subfolder;
  // Settings of this file's own, set on the screen's settings line; none:
  // the run's settings for its target.
  OwnSettings settings;
};

// What the file system tells of a path.
struct FileInfo {
  std::string name;
  int64_t size = 0;
  bool isDir = false;
};

// An entry for a supported file, or none (false) when the catalogue does not
// know its extension or offers no target for it.
bool makeFileEntry(const std::string& path, const FileInfo& info, fileEntry& out);

// The entries of listing::filesIn: the supported files directly inside
// `dir`, in byte order of their names. Names `skip` answers true for are left
// out before anything else is looked up (the screen's refresh skips the names
// it lists already).
std::vector<fileEntry> expandDir(const std::string& dir, const std::function<bool(std::string_view name)>& skip = {});

// The entries of listing::filesUnder: the supported files inside `dir` at
// every depth, in byte order of their paths, each with its subfolder.
std::vector<fileEntry> expandTree(const std::string& dir);

// The list for the given paths, in order: a folder contributes expandDir
// (expandTree when `recursive`), a file its entry; paths that cannot be
// looked up are skipped; nothing is de-duplicated.
std::vector<fileEntry> buildFileList(std::span<const std::string> paths, bool recursive = false);

}  // namespace tui
