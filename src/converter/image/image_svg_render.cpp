/*
 * Turns an SVG document held in a memory file into a raster or an error, left in that same file.
 * serveSVGChild applies the limits from its arguments, readDocument copies the whole document out,
 * and render parses, measures and draws it straight into the mapped file. The copy must come
 * first, because both render and replyError cut the file to nothing before writing. A failure at
 * either stage goes to replyError, which replaces whatever the file then holds.
 */
#include "converter/image/image_svg_render.h"

#include "converter/image/image_raster.h"
#include "converter/image/image_svg_bounds.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <libxml/xmlerror.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace converter {

namespace {

// An SVG is text; a larger one is not a picture anyone draws.
constexpr size_t kMaxFileSize = size_t{256} << 20;
// The size of a drawing that states neither its size nor a viewBox.
constexpr double kDefaultSide = 512;
// cairo's image surfaces stop here.
constexpr double kMaxSide = 32767;

struct ObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// libxml2 prints what it finds wrong to standard error unless told otherwise;
// the reason that matters comes back in the GError.
void quietXml(void*, const char*, ...) {}
void quietStructured(void*, xmlErrorPtr) {}

// Takes ownership of `error`, which may be null; `fallback` then supplies the text. The message is
// formatted before the GError is freed, since `text` points into it.
Error gError(GError* error, std::string_view fallback) {
  std::string_view text = error && error->message ? std::string_view(error->message) : fallback;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  Error e = errorf("svg: {}", text);
  if (error) g_error_free(error);
  return e;
}

// Continues after a short write from where it stopped and retries when a signal interrupts; a
// write of zero bytes counts as failure, so the loop cannot spin.
bool writeAll(int fd, const void* data, size_t size, off_t at) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n, size -= size_t(n), at += n;
  }
  return true;
}

// Writes the header with `ok` left 0, then at most 65536 bytes of text right behind it. Returns
// the exit status: 1 when the reply could not be written.
int replyError(int fd, const Error& error) {
  const std::string text = error.text();
  SVGReply reply{};
  std::memcpy(reply.magic, kSVGReplyMagic, sizeof reply.magic);
  reply.textBytes = static_cast<uint32_t>(std::min<size_t>(text.size(), 1 << 16));
  reply.kind = static_cast<uint32_t>(error.kind());
  reply.errnum = error.errnum();
  if (::ftruncate(fd, 0) != 0) return 1;
  if (!writeAll(fd, &reply, sizeof reply, 0) || !writeAll(fd, text.data(), reply.textBytes, sizeof reply)) return 1;
  return 0;
}

// The size is checked before the buffer is allocated. An empty file gives an empty string; a file
// that ends before its stated size is a read failure.
Expected<std::string> readDocument(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return errorf("svg: read failed");
  if (size_t(st.st_size) > kMaxFileSize) return kindError(ErrorKind::kTooLarge, "svg: file is too large");
  std::string data(size_t(st.st_size), '\0');
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pread(fd, data.data() + done, data.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errorf("svg: read failed");
    done += size_t(n);
  }
  return data;
}

// Draws the document into the memory file `fd`, or says why not.
Status render(int fd, const std::string& document) {
  Expected<SVGBounds> bounds = boundSVG(document);
  // A failed bounds check is held back until librsvg has tried the original text, so that its own
  // reason is reported first when it cannot read the document either.
  const std::string& drawn = bounds && bounds->clamped ? *bounds->clamped : document;
  xmlSetGenericErrorFunc(nullptr, quietXml);
  xmlSetStructuredErrorFunc(nullptr, quietStructured);
  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, ObjectUnref> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(drawn.data()), drawn.size(), &error));
  if (!handle) return gError(error, "not an SVG document");
  // What librsvg reads but the bounds cannot check is not drawn.
  if (!bounds) return Error(ErrorKind::kBadInput, fmt::format("svg: {}", bounds.error().text()));
  rsvg_handle_set_dpi(handle.get(), 96);
  double width = 0, height = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height)) {
    gboolean hasViewBox = FALSE;
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(handle.get(), nullptr, nullptr, nullptr, nullptr, &hasViewBox, &viewBox);
    width = hasViewBox ? viewBox.width : kDefaultSide;
    height = hasViewBox ? viewBox.height : kDefaultSide;
  }
  if (!(width >= 0) || !(height >= 0)) width = height = 0;  // NaN included
  // Part of a pixel counts as a whole one: 100.2 becomes 101. The cap keeps an infinite size
  // convertible to an integer, for the checks below to judge.
  const double w = std::ceil(std::min(width, 1e12)), h = std::ceil(std::min(height, 1e12));
  QV_TRY(checkImageSize("svg", uint64_t(w), uint64_t(h)));
  if (w > kMaxSide || h > kMaxSide) {
    return kindError(ErrorKind::kTooLarge, "svg: image is too large: {} x {} pixels (at most {} pixels a side)",
                     uint64_t(w), uint64_t(h), uint64_t(kMaxSide));
  }
  QV_TRY(checkSVGFilters(*bounds, uint64_t(w), uint64_t(h)));

  // For 100 x 50 pixels the stride is 400 and the raster 20000 bytes, behind a 32-byte header.
  const size_t stride = size_t(w) * 4, rasterBytes = stride * size_t(h);
  const size_t total = sizeof(SVGReply) + rasterBytes;
  // Cutting to zero first drops the document's bytes, so the regrown file reads as zeros: a
  // transparent canvas and a blank header.
  if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, off_t(total)) != 0) return Error(ErrorKind::kTooLarge, "svg: out of memory");
  void* map = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return Error(ErrorKind::kTooLarge, "svg: out of memory");
  uint8_t* pixels = static_cast<uint8_t*>(map) + sizeof(SVGReply);
  // Failures from here on are kept in this status instead of returned, so that the unmapping below
  // is always reached.
  Status drawnOk;
  {
    // The surface draws in the mapping without owning it, so this scope must end before munmap.
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(cairo_image_surface_create_for_data(
        pixels, CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h), static_cast<int>(stride)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
      drawnOk = Error(ErrorKind::kTooLarge, "svg: out of memory");
    } else {
      std::unique_ptr<cairo_t, CairoFree> cr(cairo_create(surface.get()));
      const RsvgRectangle viewport{0, 0, w, h};
      if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error)) {
        drawnOk = gError(error, "rendering failed");
      }
      cr.reset();
      cairo_surface_flush(surface.get());
    }
  }
  // The header goes in last: a child that dies while drawing leaves no magic behind.
  if (drawnOk) {
    SVGReply reply{};
    std::memcpy(reply.magic, kSVGReplyMagic, sizeof reply.magic);
    reply.ok = 1;
    reply.width = uint32_t(w);
    reply.height = uint32_t(h);
    std::memcpy(map, &reply, sizeof reply);
  }
  ::munmap(map, total);
  return drawnOk;
}

}  // namespace

int serveSVGChild(int argc, char** argv) {
  if (argc < 2) return 2;
  const uint64_t pixels = std::strtoull(argv[0], nullptr, 10);
  // Text that is not a number reads as 0, which leaves the limit unset, as an explicit 0 does.
  const rlim_t seconds = std::strtoull(argv[1], nullptr, 10);
  if (pixels > 0) setImagePixelLimit(pixels);
  if (seconds > 0) {
    // The soft limit raises SIGXCPU; the hard one, a second later, kills the process.
    struct rlimit cpu{seconds, seconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
  }
  const int fd = 0;
  Expected<std::string> document = readDocument(fd);
  if (!document) return replyError(fd, document.error());
  Status drawn = render(fd, *document);
  if (!drawn) return replyError(fd, drawn.error());
  return 0;
}

}  // namespace converter
