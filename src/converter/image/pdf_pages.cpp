/*
 * Turns the chosen pages of a PDF into pictures, either one file a page or one multi-page TIFF.
 * writePDFPages drives a run: it asks a child process for the first chosen page, learns the page
 * count from the same reply, settles the page list, then draws the rest and commits the files
 * together. renderPDFPageInProcess does the drawing itself, from bytes to a packed RGB raster,
 * with the size worked out by pagePixels. pdfPageSuffixes goes through the same choice and suffix
 * rules without drawing, so names known ahead match those a run produces.
 */
#include "converter/image/pdf_pages.h"

#include "base/files.h"
#include "base/output_file.h"
#include "base/parallel.h"
#include "converter/image/image.h"
#include "converter/image/image_child.h"
#include "converter/image/image_codecs.h"
#include "converter/image/image_format.h"
#include "converter/image/poppler_library.h"
#include "converter/conversion/setting_words.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace converter {

namespace {

// A PDF larger than this is not drawn.
constexpr size_t kMaxFileSize = size_t{1} << 30;
// cairo's image surfaces stop here.
constexpr double kMaxSide = 32767;
// The largest document whose pages are counted before a run.
constexpr uint64_t kMaxCountedAhead = uint64_t{64} << 20;
// The most page files held open until they are all written.
constexpr uint32_t kOpenPages = 64;

// The library's functions are reached through a table, so each deleter carries the pointer to it.
// unique_ptr skips the deleter for null, so a failed creation is never unreferenced.
struct ObjectUnref {
  const PopplerLibrary* p;
  void operator()(void* o) const { p->g_object_unref(o); }
};
struct BytesUnref {
  const PopplerLibrary* p;
  void operator()(GBytes* b) const { p->g_bytes_unref(b); }
};
struct SurfaceFree {
  const PopplerLibrary* p;
  void operator()(cairo_surface_t* s) const { p->cairo_surface_destroy(s); }
};
struct CairoFree {
  const PopplerLibrary* p;
  void operator()(cairo_t* c) const { p->cairo_destroy(c); }
};

// The text may point into the GError, so the message is formatted before the error is freed. A
// null error, or one without a message, gives the fallback.
Error gError(const PopplerLibrary* p, GError* error, std::string_view fallback) {
  std::string_view text = error && error->message ? std::string_view(error->message) : fallback;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  Error e = kindError(ErrorKind::kBadInput, "pdf: {}", text);
  if (error) p->g_error_free(error);
  return e;
}

// P zero-padded to the width of `last`.
std::string pageNumber(uint32_t page, uint32_t last) {
  // Pages 1 and 10 chosen together become 01 and 10, while pages 2 and 3 of a ten-page document
  // stay 2 and 3.
  return fmt::format("{:0{}}", page, std::to_string(last).size());
}

// A side in whole pixels, bounded.
double wholeSide(double side, bool roundUp) {
  // The cap keeps an enormous page's side within what uint64_t can hold when it is converted
  // later. The 1e-6 absorbs floating-point error: 612 points at 150 DPI is 1275 pixels, and a
  // product a hair above that must not become 1276.
  side = std::min(side, 1e12);
  return roundUp ? std::ceil(side - 1e-6) : std::max(1.0, std::round(side));
}

// The name suffixes of the pages `wanted` (ascending), none for one page or a TIFF.
std::vector<std::string> suffixesOf(const std::vector<uint32_t>& wanted, std::string_view target) {
  std::vector<std::string> out;
  if (wanted.size() < 2 || target == "tiff" || target == "tif") return out;
  for (uint32_t page : wanted) out.push_back("-" + pageNumber(page, wanted.back()));
  return out;
}

}  // namespace

// An empty result covers several cases: an unreadable or oversized document, a bad page choice,
// too many pages, and also a single page or a TIFF, which need no suffix. The caller cannot tell
// them apart from the result.
std::vector<std::string> pdfPageSuffixes(const std::string& path, std::string_view target, const Settings& settings) {
  // Counted ahead for documents of a size many can be held at once; a larger one names its pages as it runs.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || uint64_t(st.st_size) > kMaxCountedAhead) return {};
  Expected<std::string> pdf = files::readWholeFile(path);
  if (!pdf || pdf->size() > kMaxFileSize) return {};
  // Page 0 is no page: the child replies with the count alone.
  uint32_t pages = 0;
  (void)renderPDFPageInChild(*pdf, 0, PageDrawing{}, &pages);
  Expected<std::vector<uint32_t>> wanted = chosenPages(settings.pages, pages);
  // The count stays 0 when the document could not be opened, whatever the page choice gave.
  if (pages == 0 || !wanted || wanted->size() > kMaxPDFPages) return {};
  return suffixesOf(*wanted, target);
}

PagePixels pagePixels(double width, double height, const PageDrawing& drawing) {
  PagePixels out;
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) return out;  // NaN included
  const double atDPI = drawing.dpi / 72;
  using Kind = Geometry::Kind;
  if (!drawing.size || drawing.size->kind == Kind::kPercent) {
    // Without a size this is the resolution's scale alone. A 144-point page at 300 DPI and 10%
    // gets 300 / 72 * 0.1, about 0.417, and so 60 pixels.
    const double scale = atDPI * (drawing.size ? drawing.size->percent / 100 : 1);
    // At a resolution rounded up, past the error of the scale's arithmetic.
    out.width = wholeSide(width * scale, !drawing.size);
    out.height = wholeSide(height * scale, !drawing.size);
    out.scaleX = out.scaleY = scale;
    return out;
  }
  const Geometry& g = *drawing.size;
  const double byWidth = g.width / width, byHeight = g.height / height;
  if (g.kind == Kind::kExact) {
    out.width = g.width, out.height = g.height;
    // The two scales are independent here, so the page is stretched when its proportions differ
    // from the size asked for.
    out.scaleX = byWidth, out.scaleY = byHeight;
  } else if (g.kind == Kind::kWidth || (g.kind == Kind::kBox && byWidth <= byHeight)) {
    // In a box the smaller scale wins, so neither side overflows. A 72-point square in 500x400 has
    // scales 6.94 and 5.56, so the height binds in the branch below and the picture is 400x400.
    out.width = g.width, out.height = wholeSide(height * byWidth, false);
    out.scaleX = out.scaleY = byWidth;
  } else {
    out.height = g.height, out.width = wholeSide(width * byHeight, false);
    out.scaleX = out.scaleY = byHeight;
  }
  return out;
}

Expected<Image> renderPDFPageInProcess(FILE* in, uint32_t page, const PageDrawing& drawing, uint32_t* pages) {
  Expected<const PopplerLibrary*> library = popplerLibrary();
  if (!library) return std::move(library).error();
  const PopplerLibrary* p = *library;
  // The GBytes made from this string borrows its memory without copying, so the string must
  // outlive it and the document. Declared first, it is destroyed last; keep that order.
  std::string data;
  QV_TRY(readStream(in, "pdf", data, kMaxFileSize));
  std::unique_ptr<GBytes, BytesUnref> bytes(p->g_bytes_new_static(data.data(), data.size()), BytesUnref{p});
  GError* error = nullptr;
  std::unique_ptr<PopplerDocument, ObjectUnref> document(
      p->poppler_document_new_from_bytes(bytes.get(), nullptr, &error), ObjectUnref{p});
  if (!document) return gError(p, error, "not a PDF document");
  const int count = p->poppler_document_get_n_pages(document.get());
  if (count <= 0) return kindError(ErrorKind::kBadInput, "pdf: the document has no pages");
  *pages = uint32_t(count);
  // The count has been handed out by now, so a request for page 0 or for one past the end fails
  // yet still tells the caller how many pages there are.
  if (page < 1 || page > uint32_t(count)) return kindError(ErrorKind::kBadInput, "pdf: no page {}", page);
  // Poppler numbers pages from 0, the callers from 1.
  std::unique_ptr<PopplerPage, ObjectUnref> sheet(p->poppler_document_get_page(document.get(), int(page - 1)),
                                                   ObjectUnref{p});
  if (!sheet) return kindError(ErrorKind::kBadInput, "pdf: page {} cannot be read", page);
  double width = 0, height = 0;
  p->poppler_page_get_size(sheet.get(), &width, &height);
  const PagePixels size = pagePixels(width, height, drawing);
  const double w = size.width, h = size.height;
  QV_TRY(checkImageSize("pdf", uint64_t(w), uint64_t(h)));
  // A separate test from the pixel total: 40000 x 10 is only 400,000 pixels but still exceeds the
  // side cairo accepts.
  if (w > kMaxSide || h > kMaxSide) {
    return kindError(ErrorKind::kTooLarge, "pdf: page {} is too large: {} x {} pixels (at most {} pixels a side)", page,
                     uint64_t(w), uint64_t(h), uint64_t(kMaxSide));
  }
  Image image;
  image.format = "pdf";
  // Cairo's RGB24 takes four bytes a pixel despite its name, so the raster starts with RGBA's
  // layout and is packed to three bytes after drawing.
  QV_TRY(allocateImage(image, "pdf", uint64_t(w), uint64_t(h), PixelModel::RGBA, 8));
  {
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
        p->cairo_image_surface_create_for_data(image.pixels.data(), CAIRO_FORMAT_RGB24, int(w), int(h),
                                               int(image.rowBytes())),
        SurfaceFree{p});
    if (p->cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return Error(ErrorKind::kTooLarge, "pdf: out of memory");
    std::unique_ptr<cairo_t, CairoFree> cr(p->cairo_create(surface.get()), CairoFree{p});
    // A page need not paint its own background, so the whole surface is made white first. The
    // scale is set afterwards because poppler draws in points.
    p->cairo_set_source_rgb(cr.get(), 1, 1, 1);
    p->cairo_paint(cr.get());
    p->cairo_scale(cr.get(), size.scaleX, size.scaleY);
    p->poppler_page_render(sheet.get(), cr.get());
    // The context goes first, then the flush completes pending drawing before the pixels are read
    // directly. The block ends before the buffer is resized, since the surface points into it.
    cr.reset();
    p->cairo_surface_flush(surface.get());
  }
  // cairo leaves B, G, R, unused (on a little-endian machine): packed into R, G, B in place.
  uint8_t* pixels = image.pixels.data();
  const size_t n = size_t(image.width) * image.height;
  // Going forwards is what makes packing in place work: pixel 1 reads bytes 4 to 6 and writes 3 to
  // 5, never reaching pixel 2 at byte 8. The locals are needed because source and destination
  // overlap.
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = pixels[4 * i], g = pixels[4 * i + 1], r = pixels[4 * i + 2];
    pixels[3 * i] = r, pixels[3 * i + 1] = g, pixels[3 * i + 2] = b;
  }
  image.pixels.resize(n * 3);
  image.pixels.shrink_to_fit();
  image.model = PixelModel::RGB;
  return image;
}

Status writePDFPages(std::string_view pdf, const Conversion& job) {
  // A missing poppler is told here, before a child is started for nothing.
  if (Expected<const PopplerLibrary*> library = popplerLibrary(); !library) return std::move(library).error();
  if (pdf.size() > kMaxFileSize) return kindError(ErrorKind::kTooLarge, "pdf: file is too large");
  const ImageFormat* row = formatByName(job.target);
  if (!row || !row->encode) return kindError(ErrorKind::kUnsupported, "unsupported image target format: {}", job.target);
  if (job.progress) job.progress(0);
  PageDrawing drawing;
  if (job.settings.dpi) drawing.dpi = *job.settings.dpi;
  drawing.size = job.settings.resize;

  // The first page chosen tells how many there are.
  const std::optional<PageSelection>& selection = job.settings.pages;
  // UINT32_MAX is only a start for the minimum over the runs, which may come in any order:
  // "10,1,1" asks for page 1. Without a selection the value is 1, so the loop never touches the
  // empty optional.
  uint32_t firstWanted = selection && !selection->all() ? UINT32_MAX : 1;
  if (firstWanted != 1)
    for (const PageSelection::Run& run : selection->runs) firstWanted = std::min(firstWanted, run.first);
  uint32_t pages = 0;
  Expected<Image> first = renderPDFPageInChild(pdf, firstWanted, drawing, &pages);
  // The page choice is judged before the first picture's own error, so a choice past the end is
  // reported against the page count. With no count there is nothing to choose from, and the
  // child's error is returned instead.
  Expected<std::vector<uint32_t>> chosen =
      pages > 0 ? chosenPages(selection, pages) : Expected<std::vector<uint32_t>>(std::vector<uint32_t>{});
  if (!chosen) return std::move(chosen).error();
  if (!first) return std::move(first).error();
  const std::vector<uint32_t>& wanted = *chosen;
  // The limit is on pages chosen, not on the document's length: three pages of a 1001-page
  // document are drawn.
  if (wanted.size() > kMaxPDFPages) {
    if (!selection || selection->all())
      return kindError(ErrorKind::kTooLarge, "pdf: the document has {} pages; at most {} are drawn", pages, kMaxPDFPages);
    return kindError(ErrorKind::kTooLarge, "pdf: {} pages are chosen; at most {} are drawn", wanted.size(), kMaxPDFPages);
  }
  const size_t count = wanted.size();
  // The index is into the chosen pages, not a page number. Index 0 is already drawn and does not
  // come through here, so with four pages the fractions reported start at 2/4.
  auto render = [&](size_t i) -> Expected<Image> {
    uint32_t ignored = 0;
    Expected<Image> image = renderPDFPageInChild(pdf, wanted[i], drawing, &ignored);
    if (job.progress) job.progress(double(i + 1) / double(count));
    return image;
  };

  if (row->name == "tiff" || count == 1) {
    Expected<files::OutputFile> file = files::OutputFile::create(job.output, 0666);
    if (!file) return wrapError("creating output", std::move(file).error());
    Status encoded = encodeImageInto(*file, [&](FILE* out) -> Status {
      if (count == 1) return row->encode(*first, out, job.settings);
      return encodeTIFFPages(count, [&](size_t i) -> Expected<Image> {
        // The first picture is moved out, so index 0 can be asked for only once.
        if (i == 0) return std::move(*first);
        return render(i);
      }, out);
    });
    QV_TRY(encoded);
    return file->commit();
  }

  // One file a page, each named and reserved first, all committed at the end.
  const std::vector<std::string> suffixes = suffixesOf(wanted, row->name);
  std::vector<std::string> names(count);
  for (size_t i = 0; i < count; ++i) {
    // Every name is obtained before a page is encoded, so an output that can name only one file is
    // refused before any file is created.
    names[i] = job.nameOutput(suffixes[i]);
    if (names[i].empty()) {
      return kindError(ErrorKind::kUnsupported, "pdf: {} pages are drawn, one picture each; the output names one file",
                       count);
    }
  }
  std::vector<files::OutputFile> files;
  files.reserve(count);
  auto encodePage = [&](size_t i, const Image& image) -> Expected<files::OutputFile> {
    Expected<files::OutputFile> file = files::OutputFile::create(names[i], 0666);
    if (!file) return wrapError("creating output", std::move(file).error());
    QV_TRY(encodeImageInto(*file, [&](FILE* out) { return row->encode(image, out, job.settings); }));
    // Past a few dozen pages the files wait under hidden names, not as open descriptors.
    if (count > kOpenPages) QV_TRY(file->closeDescriptor());
    return file;
  };
  Expected<files::OutputFile> one = encodePage(0, *first);
  if (!one) return std::move(one).error();
  files.push_back(std::move(*one));
  // Assigning an error drops the first picture, about 6 MB for a letter page at 150 DPI, before
  // the other pages are drawn.
  first = Error("");
  std::optional<Error> failed;
  const unsigned workers = parallel::availableWorkers();
  parallel::forEachInOrder<Expected<files::OutputFile>>(
      count - 1, workers, workers,
      [&](size_t i) -> Expected<files::OutputFile> {
        // The loop covers the pages after the first, hence the shift by one.
        Expected<Image> image = render(i + 1);
        if (!image) return std::move(image).error();
        return encodePage(i + 1, *image);
      },
      [&](size_t, Expected<files::OutputFile>& file) {
        // Results are taken in page order, which keeps the files aligned with the chosen pages.
        // Returning false at the first failure ends the run, and nothing has been committed by
        // then.
        if (!file) {
          failed = std::move(file).error();
          return false;
        }
        files.push_back(std::move(*file));
        return true;
      });
  if (failed) return std::move(*failed);
  // Every page or none: a page that cannot take its name takes the others back.
  QV_TRY(files::commitAll(files));
  // Paths are reported only once the whole set is committed, in page order.
  for (files::OutputFile& file : files) job.wrote(file.path());
  return {};
}

}  // namespace converter
