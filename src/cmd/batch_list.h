// The work of a batch run: every path named on the command line or in a file
// list, expanded into the files to convert, with a reason for each named
// path that cannot be converted. Reads file information and folder listings only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cmd {

struct BatchItem {
  std::string path;       // as named, or the folder joined with the name
  std::string name;       // the last element, for progress lines
  std::string subfolder;  // relative to the folder argument that contributed it (with -r)
  int64_t size = 0;
  // Empty for a file to convert; else why the named path is not converted
  // ("no such file or directory", "unsupported file type: gz", "no
  // supported files" for a folder that contributes none).
  std::string problem;
  // The name result lines show instead of `path` ("-" for standard input), or empty.
  std::string shown;
  // Where the output goes when no -d is given, instead of beside the input, or empty.
  std::string defaultOutputDir;
};

// The items in list order: a named file as itself (or with its problem), a
// named folder as its supported files (at every depth when `recursive`).
// A path met again (the same clean path, named twice or also found in a
// named folder) is left out after its first appearance.
std::vector<BatchItem> buildBatchList(std::span<const std::string> paths, bool recursive);

}  // namespace cmd
