/*
 * Builds one PDF from many inputs in three passes: the first decides whether an input is used as
 * it stands or converted, the second converts the rest in parallel, the third joins the parts. The
 * vectors parts, pictures and made share the inputs' index and carry those decisions from pass to
 * pass.
 */
#include "converter/merge.h"

#include "base/parallel.h"
#include "base/paths.h"
#include "converter/converter.h"
#include "converter/document/document.h"
#include "converter/image/image.h"

#include <fmt/format.h>

#include <cstdio>

namespace converter {

MergeResult MergeToPDF(std::span<const std::string> inputs, std::span<const std::string> names, const std::string& output,
                       const Settings& settings, const std::string& scratch, unsigned workers) {
  MergeResult result;
  std::vector<std::string> parts(inputs.size());
  std::vector<std::optional<PagePicture>> pictures(inputs.size());
  std::vector<bool> made(inputs.size(), false);
  // Refused pairs fail before anything is converted.
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string ext = paths::extensionOf(inputs[i]);
    // A PDF as it stands, and a JPEG that a turn of the page shows upright as the page's own image.
    if (ext == "pdf" || ((ext == "jpg" || ext == "jpeg") && (pictures[i] = jpegAsPage(inputs[i], settings)))) {
      // A part equal to its input marks it as needing no conversion; both callbacks below test for
      // this.
      parts[i] = inputs[i];
      continue;
    }
    if (std::optional<Error> refused = RefusalOf(ext, "pdf")) {
      result.Err = wrapError(names[i], std::move(*refused));
      result.Failed = i;
      return result;
    }
    // Numbering by position keeps the names distinct even when one input is listed twice, as
    // part-1.pdf and part-2.pdf.
    parts[i] = paths::joinPath(scratch, fmt::format("part-{}.pdf", i + 1));
  }
  // The others become PDF files of their own, several at once; the pages are chosen when they are joined.
  Settings own = settings;
  // Choosing pages here too would apply the choice twice: asked for page 3, a part would hold that
  // page alone and have no third page to join.
  own.pages.reset();
  parallel::forEachInOrder<Result>(
      inputs.size(), std::max(1u, workers), std::max(1u, workers),
      [&](size_t i) -> Result {
        if (parts[i] == inputs[i]) return Result{};
        Conversion job = conversionOf(inputs[i], parts[i], "pdf");
        job.settings = own;
        return ConvertTo(std::move(job));
      },
      [&](size_t i, Result& r) {
        if (parts[i] != inputs[i]) made[i] = true;
        // Taken before the error is looked at, so a failing input still reports its warnings.
        for (std::string& warning : r.Warnings) result.Warnings.emplace_back(i, std::move(warning));
        if (r.Err) {
          result.Err = wrapError(names[i], std::move(*r.Err));
          result.Failed = i;
          return false;
        }
        return true;
      });
  if (!result.Err) {
    std::vector<std::string> shown(names.begin(), names.end());
    std::vector<PDFPart> joinedParts;
    for (size_t i = 0; i < parts.size(); ++i) joinedParts.push_back(PDFPart{parts[i], pictures[i]});
    std::optional<size_t> failed;
    Status joined = joinPDFs(joinedParts, shown, output, settings.pages,
                             [&](size_t i, std::string text) { result.Warnings.emplace_back(i, std::move(text)); },
                             &failed);
    if (!joined) {
      result.Err = std::move(joined).error();
      result.Failed = failed;
    }
  }
  // Runs after a failed join too; made stays false for inputs used as they stand, so those are not
  // deleted.
  for (size_t i = 0; i < inputs.size(); ++i)
    if (made[i]) std::remove(parts[i].c_str());
  return result;
}

}  // namespace converter
