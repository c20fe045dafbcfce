// Conversion of one file to one target format: output naming, the choice of
// converter family by category, and the Result. Never prints; safe on any thread.
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"
#include "converter/conversion/format_rows.h"

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace converter {

struct Result {
  std::string InputPath;   // exactly as passed to Convert
  std::string OutputPath;  // the file that was (or was to be) written
  std::optional<Error> Err;
  // What the conversion dropped that the input had, in the order reported;
  // kept on failure too.
  std::vector<std::string> Warnings;
  // Every file written, when the conversion wrote others than OutputPath
  // (a PDF's pages, one picture each); empty otherwise.
  std::vector<std::string> Outputs;
};

// The output path for `input` and `target`: base name without its literal
// extension, ".", target, in `outputDir` or beside the input, in clean form.
// When that path names the input or one of `listed` (textually in clean form,
// or the same file on disk), "_converted" is put before the dot, then
// "_converted_2", "_converted_3" ... until it names none of them.
std::string outputPathFor(const std::string& input, const std::string& target, const std::string& outputDir,
                          std::span<const std::string> listed = {});

// The outputs of one run (a batch, or every run of one screen session):
// a path another input of the run has claimed counts as taken, exactly like
// a listed file, so no two conversions of a run ever share an output. A path
// claimed by the same input is given to it again, even when it has since
// been listed (the screen's refresh lists outputs it finds). Files of
// earlier runs are not claimed and are replaced as before. Paths are told
// apart by their folder's real location and their last element, so
// "a.yaml", "./a.yaml" and "$PWD/a.yaml" are one path.
class OutputReservations {
 public:
  OutputReservations() = default;
  // For one batch: with the files of the run's list indexed once, so that
  // every reserve also keeps off them at the cost of a lookup, not a scan of
  // the list (a batch of many thousand files), and each folder's real
  // location resolved once for the object's life, not once per path.
  explicit OutputReservations(std::span<const std::string> listed);

  // The output path for `input` as outputPathFor names it, skipping paths
  // claimed by other inputs; the path returned is claimed for `input`. Each
  // call is atomic: calls from many threads never hand out one path twice.
  // A parallel run reserves every output in list order before it starts,
  // so its names never depend on timing.
  std::string reserve(const std::string& input, const std::string& target, const std::string& outputDir,
                      std::span<const std::string> listed = {});

  // A further output of `input`: as reserve names it for an input named with
  // `suffix` after its stem ("a.pdf", "-2": a-2.png), in the folder of
  // `output` (the input's first output), claimed for that name.
  std::string reserveMore(const std::string& input, std::string_view suffix, const std::string& target,
                          const std::string& output, std::span<const std::string> listed = {});

 private:
  // True when `candidate` names a file of the indexed list; `onDisk` tells
  // whether it exists.
  bool namesIndexed(const std::string& candidate, const std::function<bool()>& onDisk) const;
  // Where a path leads: its folder's real location joined with its last
  // element (the clean absolute path when the folder cannot be resolved).
  // The caller holds mu_.
  std::string identityLocked(const std::string& path);

  std::mutex mu_;
  bool foldersOnce_ = false;                                 // folders_ is kept
  std::unordered_map<std::string, std::string> folders_;     // clean folder -> where it leads
  std::unordered_map<std::string, std::string> owners_;  // output identity -> input identity
  std::unordered_set<std::string> listedClean_;          // the indexed list, in clean form
  std::unordered_multimap<std::string, std::string> listedByName_;  // last element -> path
};

// Converts `job.input` to `job.target` (lower case, no dot) into `outputDir`
// (empty: beside the input), naming `job.output` first (any output it holds
// is replaced). `listed` are files that must never be written (the files of
// the caller's list). With `reservations`, the output path is reserved there.
Result Convert(Conversion job, const std::string& outputDir, std::span<const std::string> listed = {},
               OutputReservations* reservations = nullptr);

// The memory a conversion of `input` (of `fileSize` bytes) should be planned
// for: an image's decoded raster as its header claims it (never less than the
// file), the file's size for everything else.
int64_t MemoryNeeded(const std::string& input, int64_t fileSize);

// Converts `job.input` to `job.target` into `job.output`, chosen beforehand
// (OutputReservations::reserve or outputPathFor); `job.ext`, when empty, is
// the input's extension. The job's settings and progress go to the family.
// Without job.nameOutput, further outputs are named by outputPathFor beside
// job.output.
Result ConvertTo(Conversion job);

// The format tables of the family that converts `category`, as the catalogue
// check sees them; none for a category without a family or a table.
std::optional<FamilyFormats> FormatsOf(std::string_view category);

// Why `ext` cannot become `target`, or none when the format tables convert
// the pair: "unsupported file type: EXT" for an extension outside the
// catalogue, "cannot convert EXT to TARGET; EXT converts to A, B, C" (the
// catalogue's offers) for a pair the tables lack.
std::optional<Error> RefusalOf(const std::string& ext, const std::string& target);

// True when a conversion of `ext` to `target` takes the setting named
// `setting` (kSettingNames): the writer row says so, and --keep-dates is
// taken by every pair the tables convert.
bool Accepts(const std::string& ext, const std::string& target, std::string_view setting);

// True when a conversion of `ext` to `target` with `settings` writes a file
// for each part of its input whatever the input holds (every sheet of a
// workbook to CSV, TSV or NDJSON), so that no one output path can name it.
bool WritesFilePerPart(const std::string& ext, const std::string& target, const Settings& settings);

// True when a conversion of `ext` to `target` with `settings` writes one
// file a page or frame (an animation's frames, a TIFF's pages to a target of
// one picture, a PDF's pages to png, jpg or webp) and --pages names
// more than one of them, so that no one output path can name them all.
bool WritesFilePerPage(const std::string& ext, const std::string& target, const Settings& settings);

// The extension of the format the file's content shows (images by their
// signatures, PDF, XLS, and the zip-based EPUB, ODS, DOCX, XLSX and PPTX), or
// "" when the content cannot tell.
std::string ContentFormat(const std::string& path);

// The suffixes of the further outputs a conversion of `input` to `target`
// with `settings` will name (Conversion::nameOutput), in order, as far as
// they can be told before it runs, so that a run reserves them in list
// order: a PDF's pages drawn as pictures (its pages counted in a child
// process). None when it writes one file or cannot tell beforehand.
std::vector<std::string> FurtherOutputSuffixes(const std::string& input, const std::string& target,
                                               const Settings& settings);

// Test seam: every conversion runs `fake` instead of its family (none: the
// families again). Set only while no conversion runs.
void setConversionForTesting(std::function<Status(const Conversion&)> fake);

}  // namespace converter
