// Several files joined into one PDF (--merge): each input that can become
// PDF pages - a PDF as it stands, any other through its own pdf target (the
// image writer, the typeset writer) into a scratch folder - then every
// chosen page of each, in list order, copied into the one output, never
// drawn again. One input that fails fails the whole and nothing is written.
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace converter {

struct MergeResult {
  std::optional<Error> Err;
  std::optional<size_t> Failed;  // the input Err came from, if one did
  // What the inputs lost on the way, each with the index of its input.
  std::vector<std::pair<size_t, std::string>> Warnings;
};

// Joins `inputs` (named in messages as `names` gives them) into the PDF
// `output` with `settings` (--pages chooses the pages of every input), the
// intermediate files in `scratch`, up to `workers` inputs converted at once.
// Errors: an input's refusal ("cannot convert csv to pdf; ..."), its
// conversion's error, or the join's (document.h's joinPDFs).
MergeResult MergeToPDF(std::span<const std::string> inputs, std::span<const std::string> names, const std::string& output,
                       const Settings& settings, const std::string& scratch, unsigned workers);

}  // namespace converter
