/*
 * Names the output of a conversion, runs the family function that matches the input's category,
 * and packs the outcome into a Result. Convert picks the path, through OutputReservations when it
 * gets one, and passes the job to ConvertTo, which refuses impossible pairs before the family runs
 * and gathers warnings and outputs after it. The questions about a pair, such as Accepts and
 * WritesFilePerPage, start from the same RefusalOf check as ConvertTo, so they agree on what can
 * be converted. Claims on paths are made under one mutex, and the format tables are built once and
 * then only read.
 */
#include "converter/converter.h"

#include "base/files.h"
#include "base/paths.h"
#include "base/teardown.h"
#include "zip/archive.h"
#include "converter/data/data.h"
#include "converter/document/document.h"
#include "converter/font/font.h"
#include "converter/image/image.h"
#include "converter/media/media.h"
#include "converter/spreadsheet/spreadsheet.h"
#include "catalogue/catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

namespace converter {

namespace {

// Whether a candidate output exists on disk, looked up at most once and
// only when asked.
class OnDisk {
 public:
  explicit OnDisk(const std::string& path) : path_(path) {}
  bool operator()() {
    // A negative answer is remembered too, so one object must not be used across a moment when the
    // file may be created.
    if (!known_) {
      struct stat st{};
      exists_ = ::stat(path_.c_str(), &st) == 0;
      known_ = true;
    }
    return exists_;
  }

 private:
  // A reference, not a copy: the path must outlive this object, as the candidate does in the
  // lambdas below.
  const std::string& path_;
  bool known_ = false, exists_ = false;
};

// True when `candidate` names the input.
bool namesInput(const std::string& candidate, const std::string& input, OnDisk& onDisk) {
  // Comparing text first settles the common case without touching the disk; the disk check finds
  // one file behind two different spellings.
  if (paths::cleanPath(candidate) == paths::cleanPath(input)) return true;
  return onDisk() && files::sameFile(candidate, input);
}

// True when `candidate` names a listed file.
bool namesListed(const std::string& candidate, std::span<const std::string> listed, OnDisk& onDisk) {
  if (listed.empty()) return false;
  const std::string clean = paths::cleanPath(candidate);
  const std::string name = paths::baseName(clean);
  for (const std::string& other : listed) {
    if (paths::cleanPath(other) == clean) return true;
    // Another spelling of a listed file (a linked folder, "-d $PWD") keeps its
    // last element, so only those are looked up on disk.
    if (paths::baseName(other) == name && onDisk() && files::sameFile(candidate, other)) return true;
  }
  return false;
}

// The family that converts each category of the catalogue.
struct Family {
  std::string_view category;
  Status (*convert)(const Conversion& job);
  FamilyFormats (*formats)();  // null: a family without a format table yet
};

// cachedFormats keeps its tables by row index, so both must be walked in the same order. Audio and
// video have separate rows because the lookup is by category, though they share one converter.
constexpr Family kFamilies[] = {
    {"data", convertData, dataFamilyFormats},
    {"document", convertDocument, documentFamilyFormats},
    {"image", convertImage, imageFamilyFormats},
    {"audio", convertMedia, mediaFamilyFormats},
    {"video", convertMedia, mediaFamilyFormats},
    {"spreadsheet", convertSpreadsheet, spreadsheetFamilyFormats},
    {"font", convertFont, fontFamilyFormats},
};

// A PDF's pages become pictures through the image family's renderer.
[[maybe_unused]] const bool kPagesDrawn = (setPageRenderer(writePDFPages), true);
// An animation becomes a video through the video family's writer.
[[maybe_unused]] const bool kVideosWritten = (setVideoWriter(convertFramesToVideo), true);

// A static inside a function is built on first use, so it is ready whatever the order of static
// initialisation. Nothing locks it, hence the rule that it is set only while no conversion runs.
std::function<Status(const Conversion&)>& fakeConversion() {
  static std::function<Status(const Conversion&)> fake;
  return fake;
}

Status convertFamily(const catalogue::FileCategory& category, const Conversion& job) {
  // An empty std::function tests false, so ordinary runs fall through to the table.
  if (const auto& fake = fakeConversion()) return fake(job);
  for (const Family& family : kFamilies)
    if (family.category == category) return family.convert(job);
  // Reached when the category has no row in kFamilies.
  return kindError(ErrorKind::kUnsupported, "unsupported file type: {}", job.ext);
}

// The first of NAME.TARGET, NAME_converted.TARGET, NAME_converted_2.TARGET ...
// that `taken` does not refuse.
std::string firstFree(const std::string& input, const std::string& target, const std::string& outputDir,
                      const std::function<bool(const std::string&)>& taken) {
  // Converting a.json to json shows the steps: a.json names the input and is taken, so
  // a_converted.json is tried next.
  const std::string base = paths::stemOf(input);
  const std::string dir = outputDir.empty() ? paths::dirPath(input) : outputDir;

  std::string candidate = paths::joinPath(dir, base + "." + target);
  if (!taken(candidate)) return candidate;
  candidate = paths::joinPath(dir, base + "_converted." + target);
  // Numbers start at 2 because the plain "_converted" name counts as the first. The loop has no
  // limit of its own, so `taken` must accept some name in the end.
  for (int n = 2; taken(candidate); ++n) {
    candidate = paths::joinPath(dir, base + "_converted_" + std::to_string(n) + "." + target);
  }
  return candidate;
}

// Where a folder leads: its real location; the clean absolute path when it
// cannot be resolved.
std::string realFolder(const std::string& cleanFolder) {
  // Given a null buffer, realpath allocates its result, which is why it is copied and then freed.
  if (char* real = ::realpath(cleanFolder.c_str(), nullptr)) {
    std::string out = real;
    std::free(real);
    return out;
  }
  if (cleanFolder.starts_with("/")) return cleanFolder;
  char* cwd = ::getcwd(nullptr, 0);
  // A relative folder is made absolute so that it compares equal to its absolute spelling: "out"
  // under /w becomes /w/out. Without a current directory the path stays relative to ".".
  std::string out = paths::joinPath(cwd ? cwd : ".", cleanFolder);
  std::free(cwd);
  return out;
}

}  // namespace

// Records no claim: two inputs that lead to the same name both get it, unless one output is
// listed. A file that is on disk but not listed does not count as taken and will be replaced.
std::string outputPathFor(const std::string& input, const std::string& target, const std::string& outputDir,
                          std::span<const std::string> listed) {
  return firstFree(input, target, outputDir, [&](const std::string& c) {
    // A fresh lookup for each candidate, since the answer is remembered for one path only.
    OnDisk onDisk(c);
    return namesInput(c, input, onDisk) || namesListed(c, listed, onDisk);
  });
}

OutputReservations::OutputReservations(std::span<const std::string> listed) : foldersOnce_(true) {
  listedClean_.reserve(listed.size());
  for (const std::string& path : listed) {
    std::string clean = paths::cleanPath(path);
    // The key is the clean last element, but the value is the path as listed, which is what
    // sameFile is later given. This line must come before the next one, which moves `clean` away.
    listedByName_.emplace(paths::baseName(clean), path);
    listedClean_.insert(std::move(clean));
  }
}

// Only the folder is resolved, never the last element, so an output that does not exist yet has an
// identity as well.
std::string OutputReservations::identityLocked(const std::string& path) {
  const std::string clean = paths::cleanPath(path);
  const std::string name = paths::baseName(clean);
  std::string folder = paths::dirPath(clean);
  // Without the one-batch index, folders are resolved anew on each call, so a long-lived object
  // notices when a folder comes to lead elsewhere.
  if (!foldersOnce_) return paths::joinPath(realFolder(folder), name);
  auto it = folders_.find(folder);
  if (it == folders_.end()) {
    // Resolved before the emplace, because that call moves `folder` into the map as its key.
    std::string real = realFolder(folder);
    it = folders_.emplace(std::move(folder), std::move(real)).first;
  }
  return paths::joinPath(it->second, name);
}

// Reads only the index filled by the constructor, which stays unchanged afterwards.
bool OutputReservations::namesIndexed(const std::string& candidate, const std::function<bool()>& onDisk) const {
  if (listedClean_.empty()) return false;
  const std::string clean = paths::cleanPath(candidate);
  if (listedClean_.count(clean)) return true;
  // Another spelling of a listed file keeps its last element, as namesListed looks.
  auto [from, to] = listedByName_.equal_range(paths::baseName(clean));
  // The disk is asked only when a listed file has the same last element, so most candidates of a
  // large batch cost two hash lookups.
  if (from == to || !onDisk()) return false;
  for (auto it = from; it != to; ++it)
    if (files::sameFile(candidate, it->second)) return true;
  return false;
}

std::string OutputReservations::reserve(const std::string& input, const std::string& target,
                                        const std::string& outputDir, std::span<const std::string> listed) {
  // Held from the search to the claim. If it were released in between, two threads could find the
  // same path free and both take it.
  std::lock_guard<std::mutex> lock(mu_);
  // The owner is an identity, not the text passed in, so "a.yaml" and "./a.yaml" share their
  // claims.
  const std::string owner = identityLocked(input);
  std::string chosen = firstFree(input, target, outputDir, [&](const std::string& c) {
    OnDisk onDisk(c);
    // Tested before the claims, so that even a path this input has claimed is refused if it names
    // the input itself.
    if (namesInput(c, input, onDisk)) return true;
    auto it = owners_.find(identityLocked(c));
    // A claim settles the matter before the lists are consulted. With b.yaml holding b.json, b.yml
    // moves on to b_converted.json, while b.yaml gets b.json again even if that file has been
    // listed since.
    if (it != owners_.end()) return it->second != owner;
    return namesListed(c, listed, onDisk) || namesIndexed(c, [&] { return onDisk(); });
  });
  owners_[identityLocked(chosen)] = owner;
  return chosen;
}

namespace {

// The input `input` would be if its stem ended in `suffix`.
std::string suffixedInput(const std::string& input, std::string_view suffix) {
  // The ".in" gives stemOf an extension to remove. For "v1.2.pdf" and "-2" the path ends in
  // "v1.2-2.in", whose stem is "v1.2-2"; without it, ".2-2" would be cut off as the extension.
  return paths::joinPath(paths::dirPath(input), paths::stemOf(input) + std::string(suffix) + ".in");
}

}  // namespace

std::string OutputReservations::reserveMore(const std::string& input, std::string_view suffix,
                                            const std::string& target, const std::string& output,
                                            std::span<const std::string> listed) {
  std::vector<std::string> keepOff(listed.begin(), listed.end());
  // reserve compares candidates with the made-up suffixed name, so the real input has to be listed
  // to be kept off.
  keepOff.push_back(input);
  // The claim belongs to the suffixed name, so asking again with the same suffix returns the same
  // path.
  return reserve(suffixedInput(input, suffix), target, paths::dirPath(output), keepOff);
}

Result Convert(Conversion job, const std::string& outputDir, std::span<const std::string> listed,
               OutputReservations* reservations) {
  job.output = reservations ? reservations->reserve(job.input, job.target, outputDir, listed)
                            : outputPathFor(job.input, job.target, outputDir, listed);
  // A nameOutput set by the caller is left alone. The closure copies the list but holds
  // `reservations` as a plain pointer, so that object must outlive the job.
  if (reservations && !job.nameOutput) {
    std::vector<std::string> keepOff(listed.begin(), listed.end());
    job.nameOutput = [reservations, keepOff, input = job.input, target = job.target,
                      output = job.output](std::string_view suffix) {
      return reservations->reserveMore(input, suffix, target, output, keepOff);
    };
  }
  return ConvertTo(std::move(job));
}

int64_t MemoryNeeded(const std::string& input, int64_t fileSize) {
  if (catalogue::DetectCategory(paths::extensionOf(input)) != "image") return fileSize;
  // The cap keeps the cast to a signed type from turning negative, and two such figures can still
  // be added without overflow.
  const uint64_t raster = std::min<uint64_t>(claimedImageBytes(input), INT64_MAX / 2);
  return std::max(fileSize, static_cast<int64_t>(raster));
}

Result ConvertTo(Conversion job) {
  // An extension set by the caller wins over the one in the file name, and it decides both the
  // family and the format check.
  if (job.ext.empty()) job.ext = paths::extensionOf(job.input);
  const catalogue::FileCategory category = catalogue::DetectCategory(job.ext);
  Result result{job.input, job.output, std::nullopt, {}, {}};
  if (!job.nameOutput) {
    job.nameOutput = [input = job.input, target = job.target, output = job.output](std::string_view suffix) {
      // The span points at the closure's own copy of the input. Here that is the only file kept
      // off besides the made-up name.
      return outputPathFor(suffixedInput(input, suffix), target, paths::dirPath(output), std::span(&input, 1));
    };
  }
  // A FIFO or device would block the reader or never end; only regular
  // files are read (a missing file is left to the family's own message).
  if (files::pathKind(job.input) == files::PathKind::kOther) {
    result.Err = Error(ErrorKind::kBadInput, "not a regular file");
    return result;
  }

  // A pair the format tables cannot convert is refused in one wording,
  // before anything is read or any outside program started.
  if (std::optional<Error> refused = RefusalOf(job.ext, job.target); refused && !fakeConversion()) {
    result.Err = std::move(*refused);
    return result;
  }

  std::optional<std::array<struct timespec, 2>> inputTimes;
  // Taken before the family opens the input, since reading can change its access time. If stat
  // fails, the times stay empty and the date step is skipped.
  if (struct stat st{}; job.settings.keepDates.value_or(false) && ::stat(job.input.c_str(), &st) == 0)
    inputTimes = std::array<struct timespec, 2>{st.st_atim, st.st_mtim};

  // Running out of memory ends this conversion only; what the family
  // wrote so far is cleaned up by its writer as on any other failure.
  Status status;
  // Only std::bad_alloc is turned into an error; other exceptions pass through to the caller.
  try {
    status = convertFamily(category, job);
  } catch (const std::bad_alloc&) {
    status = outOfMemory();
  }
  if (!status) {
    Error error = std::move(status).error();
    // A conversion cut short by an interrupt did not fail on its own.
    if (teardown::stopping()) error = std::move(error).withKind(ErrorKind::kInterrupted);
    result.Err = std::move(error);
  }
  // --keep-dates: the output gets the input's access and modification
  // times, as they were before the conversion read it.
  if (!result.Err && inputTimes) {
    // The output is already complete at this point, so failing to set its dates gives a warning
    // and the conversion still succeeds.
    if (::utimensat(AT_FDCWD, job.output.c_str(), inputTimes->data(), 0) != 0)
      job.warn(fmt::format("dates not kept: {}", std::strerror(errno)));
  }
  // Read after the date step so that its warning is included. Outputs, by contrast, are handed
  // over only on success.
  result.Warnings = job.warnings->list();
  if (!result.Err) result.Outputs = *job.outputs;
  return result;
}

// Each family's tables as the check sees them, made once.
const FamilyFormats* cachedFormats(std::string_view category) {
  // C++ builds a local static once even when threads arrive together. The vector is const from
  // then on, so the pointers returned below stay valid.
  static const std::vector<std::optional<FamilyFormats>> cache = [] {
    std::vector<std::optional<FamilyFormats>> out;
    for (const Family& family : kFamilies) out.push_back(family.formats ? std::optional(family.formats()) : std::nullopt);
    return out;
  }();
  // Null means either that no family has this category or that its family has no table; callers
  // treat both alike.
  for (size_t i = 0; i < std::size(kFamilies); ++i)
    if (kFamilies[i].category == category) return cache[i] ? &*cache[i] : nullptr;
  return nullptr;
}

std::optional<FamilyFormats> FormatsOf(std::string_view category) {
  if (const FamilyFormats* formats = cachedFormats(category)) return *formats;
  return std::nullopt;
}

Error cannotConvert(const std::string& ext, const std::string& target) {
  std::string offers;
  // The offers come from the catalogue, not from the family's table that refused the pair.
  for (const std::string& offered : catalogue::GetAvailableFormats(ext)) offers += (offers.empty() ? "" : ", ") + offered;
  return kindError(ErrorKind::kUnsupported, "cannot convert {} to {}; {} converts to {}", ext, target, ext, offers);
}

std::optional<Error> RefusalOf(const std::string& ext, const std::string& target) {
  const catalogue::FileCategory category = catalogue::DetectCategory(ext);
  if (!catalogue::IsSupported(ext)) return kindError(ErrorKind::kUnsupported, "unsupported file type: {}", ext);
  // Without a table nothing is refused here, and the pair is left to the family to judge.
  const FamilyFormats* formats = cachedFormats(category);
  if (formats && !formats->resolves(ext, target)) return cannotConvert(ext, target);
  return std::nullopt;
}

bool Accepts(const std::string& ext, const std::string& target, std::string_view setting) {
  // Comes first, so that even keep-dates is accepted only for a pair that can be converted.
  if (RefusalOf(ext, target)) return false;
  if (setting == "keep-dates") return true;  // the dispatch sets the output's times for every family
  const FamilyFormats* formats = cachedFormats(catalogue::DetectCategory(ext));
  // `accepts` may itself be empty, so it is tested before it is called.
  return formats && formats->accepts && formats->accepts(ext, target, setting);
}

bool WritesFilePerPart(const std::string& ext, const std::string& target, const Settings& settings) {
  // An absent sheet setting compares unequal to "all", so it needs no check of its own.
  return catalogue::DetectCategory(ext) == "spreadsheet" && settings.sheet == "all" && !RefusalOf(ext, target) &&
         writesFilePerSheet(target);
}

bool WritesFilePerPage(const std::string& ext, const std::string& target, const Settings& settings) {
  if (!settings.pages || settings.pages->all() || RefusalOf(ext, target)) return false;
  std::set<uint32_t> chosen;
  for (const PageSelection::Run& run : settings.pages->runs) {
    // Counts distinct pages and stops at two, which is all the answer needs: "1-10000000" costs
    // two inserts, while "2,2" leaves one page and gives false.
    for (uint32_t page = run.first; page <= run.last && chosen.size() < 2; ++page) chosen.insert(page);
  }
  // PDF pages drawn as pictures are tested here by name; other pairs are left to
  // writesFilePerPicture.
  const bool pdfPictures = ext == "pdf" && (target == "png" || target == "jpg" || target == "webp");
  return chosen.size() > 1 && (pdfPictures || writesFilePerPicture(ext, target));
}

std::string ContentFormat(const std::string& path) {
  std::string head(64, '\0');
  {
    // The "e" closes the file on exec, so a child process started meanwhile by another thread does
    // not inherit it.
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) return "";
    // Shrinks the buffer to the bytes actually read, so a short file is not compared with trailing
    // zeros.
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
  }
  if (head.starts_with("%PDF-")) return "pdf";
  if (head.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return "xls";
  // The zip signature is shared by several formats, so the archive's entries have to tell them
  // apart.
  if (head.starts_with("PK\x03\x04")) {
    Expected<zip::Archive> archive = zip::Archive::open(path);
    if (!archive) return "";
    // EPUB and ODS state their type in this entry. Another value is not final: the search goes on
    // to the Office part names below.
    if (archive->find("mimetype")) {
      Expected<std::string> type = archive->read("mimetype");
      if (type && *type == "application/epub+zip") return "epub";
      if (type && *type == "application/vnd.oasis.opendocument.spreadsheet") return "ods";
    }
    if (archive->find("word/document.xml")) return "docx";
    if (archive->find("xl/workbook.xml")) return "xlsx";
    if (archive->find("ppt/presentation.xml")) return "pptx";
    return "";
  }
  return std::string(imageExtensionByContent(head));
}

std::vector<std::string> FurtherOutputSuffixes(const std::string& input, const std::string& target,
                                               const Settings& settings) {
  // The cheap tests stand before pdfPageSuffixes, which has to count the document's pages.
  if (fakeConversion() || paths::extensionOf(input) != "pdf" || RefusalOf("pdf", target)) return {};
  if (target != "png" && target != "jpg" && target != "webp") return {};
  return pdfPageSuffixes(input, target, settings);
}

void setConversionForTesting(std::function<Status(const Conversion&)> fake) { fakeConversion() = std::move(fake); }

}  // namespace converter
