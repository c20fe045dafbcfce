#include "converter/image/image.h"

#include "base/files.h"
#include "base/parallel.h"
#include "base/paths.h"
#include "converter/conversion/setting_words.h"
#include "converter/image/image_animation.h"
#include "converter/image/image_codecs.h"
#include "converter/image/image_format.h"
#include "converter/image/image_frames.h"
#include "converter/image/image_metadata.h"
#include "converter/image/image_resample.h"
#include "converter/image/image_video.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <thread>

namespace converter {

namespace {

struct FileClose {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileClose>;

// The stream's first bytes, enough for every content test; the stream is left at its start.
std::string head(FILE* in) {
  char bytes[256];
  size_t n = std::fread(bytes, 1, sizeof bytes, in);
  std::fseek(in, 0, SEEK_SET);
  std::clearerr(in);
  return std::string(bytes, n);
}

void toStart(FILE* in) {
  std::fseek(in, 0, SEEK_SET);
  std::clearerr(in);
}

// The row the path's extension names, when that format is also read by extension.
const ImageFormat* formatByExtension(const std::string& input) {
  const ImageFormat* row = formatByName(paths::extensionOf(input));
  return row && row->byExtension && row->decode ? row : nullptr;
}

Status createAndWrite(const std::string& output, std::string_view data) {
  Expected<files::OutputFile> file = files::OutputFile::create(output, 0666);
  if (!file) return wrapError("creating output", std::move(file).error());
  QV_TRY(file->write(data));
  return file->commit();
}

// A stdio stream over an output file's descriptor that remembers the first
// system error, so an encoder's failure on a full disk is reported with the
// system's reason rather than the codec's own words.
struct OutputStream {
  int fd = -1;
  int err = 0;

  static ssize_t read(void* cookie, char* buffer, size_t size) {
    auto* s = static_cast<OutputStream*>(cookie);
    ssize_t n;
    do n = ::read(s->fd, buffer, size); while (n < 0 && errno == EINTR);
    if (n < 0 && !s->err) s->err = errno;
    return n;
  }
  static ssize_t write(void* cookie, const char* buffer, size_t size) {
    auto* s = static_cast<OutputStream*>(cookie);
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::write(s->fd, buffer + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (!s->err) s->err = errno;
        return done > 0 ? static_cast<ssize_t>(done) : -1;
      }
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
  }
  static int seek(void* cookie, off64_t* offset, int whence) {
    auto* s = static_cast<OutputStream*>(cookie);
    off64_t at = ::lseek64(s->fd, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
  }
  static int close(void*) { return 0; }  // the descriptor belongs to the OutputFile
};

}  // namespace

Status encodeImageInto(files::OutputFile& file, const std::function<Status(FILE*)>& encode) {
  OutputStream stream{file.fd(), 0};
  File out(::fopencookie(&stream, "w+b", cookie_io_functions_t{OutputStream::read, OutputStream::write,
                                                               OutputStream::seek, OutputStream::close}));
  if (!out) return files::writeError(errno);
  std::setvbuf(out.get(), nullptr, _IOFBF, 1 << 16);
  Status encoded = encode(out.get());
  if (encoded && std::fflush(out.get()) != 0 && !stream.err) stream.err = errno ? errno : EIO;
  out.reset();
  if (stream.err) return files::writeError(stream.err);
  QV_TRY(encoded);
  return {};
}

namespace {

// Creates `output` and fills it through `encode`; the file takes its name
// only when the encoder, the flush and the close all succeeded.
template <typename Encode>
Status writeEncoded(const std::string& output, Encode&& encode) {
  Expected<files::OutputFile> file = files::OutputFile::create(output, 0666);
  if (!file) return wrapError("creating output", std::move(file).error());
  QV_TRY(encodeImageInto(*file, encode));
  return file->commit();
}

// PNG to JPEG, the heaviest common case, decodes and encodes at once: the
// encoder follows the decoder row by row on a second thread, into memory
// (a JPEG is a fraction of its raster), and the output is created only when
// decoding has succeeded. Empty when decoding failed, with its error in `failure`.
std::optional<Status> convertPNGToJPEGAtOnce(FILE* in, const std::string& output, const Settings& settings,
                                             Error& failure) {
  char* buffer = nullptr;
  size_t length = 0;
  FILE* memory = ::open_memstream(&buffer, &length);
  if (!memory) return Status(Error(ErrorKind::kIO, fmt::format("jpeg: {}", std::strerror(errno)), errno));
  Image image;
  RowGate gate;
  Status decoded;
  std::thread decoder([&] {
    try {
      decoded = decodePNGInto(in, image, &gate);
    } catch (const std::bad_alloc&) {
      decoded = outOfMemory();
    }
    gate.finish(decoded.has_value());
  });
  Status encoded = gate.waitFor(0) ? encodeJPEG(image, memory, settings.quality.value_or(kJPEGQuality), &gate) : Status(Error("not decoded"));
  std::fclose(memory);
  decoder.join();
  std::unique_ptr<char, decltype(&std::free)> hold(buffer, &std::free);
  if (!decoded) {
    failure = std::move(decoded).error();
    return std::nullopt;
  }
  if (!encoded) return encoded;
  return createAndWrite(output, std::string_view(buffer, length));
}

}  // namespace

namespace {

// How a JPEG to be made smaller is decoded: at the largest scale
// libjpeg-turbo offers (1/2, 1/4, 1/8) that still gives at least the size
// `geometry` asks of the upright picture; resampling does the rest.
struct JPEGResize {
  int denominator = 1;
  uint64_t width = 0, height = 0;
};

std::optional<JPEGResize> planJPEGResize(FILE* in, const Geometry& geometry) {
  Expected<JPEGHeader> header = readJPEGHeader(in);
  toStart(in);
  if (!header) return std::nullopt;
  const bool turned = header->orientation >= 5;
  const uint32_t width = turned ? header->height : header->width, height = turned ? header->width : header->height;
  const auto [w, h] = resizedSize(width, height, geometry);
  return JPEGResize{jpegScaleFor(width, height, w, h), w, h};
}

// A JPEG to a smaller JPEG in one pass: the decoder, the resampler and the
// encoder each follow the one before row by row on threads of their own,
// into memory (a JPEG is a fraction of its raster); the output is created
// only when all three have succeeded. Empty when decoding failed, with its
// error in `failure`.
std::optional<Status> convertJPEGResizedAtOnce(FILE* in, const std::string& output, const JPEGResize& plan,
                                               ImageMetadata metadata, int quality, Error& failure) {
  char* buffer = nullptr;
  size_t length = 0;
  FILE* memory = ::open_memstream(&buffer, &length);
  if (!memory) return Status(Error(ErrorKind::kIO, fmt::format("jpeg: {}", std::strerror(errno)), errno));
  const unsigned workers = parallel::availableWorkers();
  Image source, small;
  RowGate decodedRows, resampledRows;
  Status decoded, resized;
  std::thread decoder([&] {
    try {
      decoded = decodeJPEGInto(in, plan.denominator, source, &decodedRows);
    } catch (const std::bad_alloc&) {
      decoded = outOfMemory();
    }
    decodedRows.finish(decoded.has_value());
  });
  std::thread resampler([&] {
    parallel::WorkerBudget budget(workers);
    bool ok = decodedRows.waitFor(0);
    try {
      if (ok) {
        resized = allocateImage(small, "resize", plan.width, plan.height, source.model, source.depth);
        ok = resized.has_value();
      }
      if (ok) {
        small.format = source.format;
        small.metadata = std::move(metadata);
        ok = resampleInto(source, small, &decodedRows, &resampledRows);
      }
    } catch (const std::bad_alloc&) {
      resized = outOfMemory();
      ok = false;
    }
    resampledRows.finish(ok);
  });
  Status encoded = resampledRows.waitFor(0) ? encodeJPEG(small, memory, quality, &resampledRows) : Status(Error("not resized"));
  std::fclose(memory);
  decoder.join();
  resampler.join();
  std::unique_ptr<char, decltype(&std::free)> hold(buffer, &std::free);
  if (!decoded) {
    failure = std::move(decoded).error();
    return std::nullopt;
  }
  if (!resized) return wrapError("resizing image", std::move(resized).error());
  if (!encoded) return encoded;
  return createAndWrite(output, std::string_view(buffer, length));
}

}  // namespace

Expected<Image> decodeImage(FILE* in, std::string* format) {
  const ImageFormat* row = formatByContent(head(in));
  *format = row ? std::string(row->name) : std::string();
  if (!row || !row->decode) return Error("image: unknown format");
  return row->decode(in);
}

Expected<Image> tryDecodeImage(FILE* in, const std::string& input) {
  if (const ImageFormat* row = formatByExtension(input)) return row->decode(in);
  return kindError(ErrorKind::kBadInput, "unable to decode image: {}", input);
}

// JPEG to PDF keeps the file as it stands (its metadata too, unless
// stripped): read whole, its header checked, and made the page's picture.
std::optional<Status> convertJPEGToPDFAtOnce(FILE* in, const std::string& output, const Settings& settings, Error& failure) {
  std::string jpeg;
  if (Status read = readStream(in, "jpeg", jpeg); !read) {
    failure = std::move(read).error();
    return std::nullopt;
  }
  FILE* memory = ::fmemopen(jpeg.data(), jpeg.size(), "rb");
  if (!memory) return Status(Error(ErrorKind::kIO, fmt::format("jpeg: {}", std::strerror(errno)), errno));
  Expected<JPEGHeader> header = readJPEGHeader(memory);
  std::fclose(memory);
  if (!header) {
    failure = std::move(header).error();
    return std::nullopt;
  }
  // --strip: the page's picture without the file's EXIF and XMP (its orientation is already the page's).
  if (settings.strip.value_or(false)) jpeg = jpegWithoutMetadata(jpeg);
  return writeEncoded(output, [&](FILE* out) { return encodeJPEGAsPDF(jpeg, *header, out, settings); });
}

std::optional<PagePicture> jpegAsPage(const std::string& path, const Settings& settings) {
  if (settings.strip.value_or(false) || settings.pageSize) return std::nullopt;
  File in(std::fopen(path.c_str(), "rbe"));
  if (!in) return std::nullopt;
  const ImageFormat* source = formatByContent(head(in.get()));
  if (!source || source->name != "jpeg") return std::nullopt;
  Expected<JPEGHeader> header = readJPEGHeader(in.get());
  // One past the pixel bound goes the way of its pdf target, which refuses it.
  if (!header || (header->components != 1 && header->components != 3) ||
      !checkImageSize("jpeg", header->width, header->height)) {
    return std::nullopt;
  }
  PagePicture page{.width = header->width, .height = header->height, .components = uint32_t(header->components)};
  if (header->dpiX > 0) page.dpiX = header->dpiX;
  if (header->dpiY > 0) page.dpiY = header->dpiY;
  switch (header->orientation) {
    case 1: page.rotate = 0; break;
    case 3: page.rotate = 180; break;
    case 6: page.rotate = 90; break;
    case 8: page.rotate = 270; break;
    default: return std::nullopt;  // a mirror image: no turn of the page shows it
  }
  return page;
}

// Pairs converted in one pass over the file, without a whole raster in
// between, by the names of their rows in the format table.
struct DirectPair {
  std::string_view from, to;
  std::optional<Status> (*convert)(FILE* in, const std::string& output, const Settings& settings, Error& failure);
};

constexpr DirectPair kDirectPairs[] = {
    {"png", "jpeg", convertPNGToJPEGAtOnce},
    {"jpeg", "pdf", convertJPEGToPDFAtOnce},
};

const DirectPair* directPair(const ImageFormat* source, const ImageFormat* target) {
  if (!source || !target) return nullptr;
  for (const DirectPair& pair : kDirectPairs)
    if (pair.from == source->name && pair.to == target->name) return &pair;
  return nullptr;
}

Status convertImage(const Conversion& job) {
  const std::string &input = job.input, &output = job.output, &target = job.target;
  // An exact size needs no picture to be judged: one above the bound is refused before anything is read.
  if (job.settings.resize && job.settings.resize->kind == Geometry::Kind::kExact) {
    Status fits = checkImageSize("resize", job.settings.resize->width, job.settings.resize->height);
    if (!fits) return wrapError("resizing image", std::move(fits).error());
  }

  File in(std::fopen(input.c_str(), "rbe"));
  if (!in) return wrapError("opening image", files::systemError("open", input, errno));
  std::setvbuf(in.get(), nullptr, _IOFBF, 1 << 16);
  const std::string t = paths::toLower(target);
  const ImageFormat* source = formatByContent(head(in.get()));
  const std::string format = source ? std::string(source->name) : std::string();
  const ImageFormat* row = formatByName(t);
  // The input's EXIF and XMP, carried unless stripped (a JPEG made a PDF page keeps its own).
  const MetadataWarn warn = [&](std::string text) { job.warn(std::move(text)); };
  ImageMetadata metadata;
  if (source && !job.settings.strip.value_or(false) && !(row && row->name == "pdf" && source->name == "jpeg")) {
    metadata = readImageMetadata(in.get(), source->name, warn);
  }
  // An SVG becomes vector pages, drawn straight onto the PDF (a resize draws it as a picture).
  if (source && source->name == "svg" && row && row->name == "pdf" && !job.settings.resize) {
    Expected<files::OutputFile> file = files::OutputFile::create(output, 0644);
    if (!file) return wrapError("creating output", std::move(file).error());
    QV_TRY(file->closeDescriptor());
    QV_TRY(drawSVGAsPDF(in.get(), file->tempPath(), job.settings));
    return file->commit();
  }
  Expected<Image> image = Error("");
  // The size a JPEG decoded at a smaller scale is resampled to.
  std::optional<std::pair<uint64_t, uint64_t>> resizeTo;
  // A resize needs the whole raster between decoding and encoding, and so
  // does metadata, which is fitted to the decoded picture.
  const DirectPair* direct = job.settings.resize || !metadata.empty() ? nullptr : directPair(source, row);
  if (direct) {
    Error failure("");
    if (std::optional<Status> done = direct->convert(in.get(), output, job.settings, failure)) return std::move(*done);
    image = std::move(failure);
  } else if (source && source->name == "jpeg" && job.settings.resize) {
    std::optional<JPEGResize> plan = planJPEGResize(in.get(), *job.settings.resize);
    if (plan && row && row->name == "jpeg") {
      Error failure("");
      ImageMetadata fitted = metadata.empty() ? ImageMetadata{} : fitMetadata(metadata, "jpeg", uint32_t(plan->width), uint32_t(plan->height), warn);
      const int quality = job.settings.quality.value_or(kJPEGQuality);
      if (std::optional<Status> done = convertJPEGResizedAtOnce(in.get(), output, *plan, std::move(fitted), quality, failure)) {
        return std::move(*done);
      }
      image = std::move(failure);
    } else if (plan) {
      resizeTo = std::pair{plan->width, plan->height};
      image = decodeJPEGAtScale(in.get(), plan->denominator);
    } else {
      image = decodeJPEG(in.get());
    }
  } else if (source && source->decode) {
    image = source->decode(in.get());
  }
  if (!image) {
    // The extension's decoder, when it is another one; the content's own reason is kept when both fail.
    const ImageFormat* named = formatByExtension(input);
    if (named && named != source) {
      toStart(in.get());
      Expected<Image> other = named->decode(in.get());
      if (other || !source) image = std::move(other);
    } else if (!source) {
      image = kindError(ErrorKind::kBadInput, "unable to decode image: {}", input);
    }
    if (!image) return wrapError(fmt::format("decoding image ({})", format), std::move(image).error().orKind(ErrorKind::kBadInput));
  }
  // A video of an animation's frames (or of one picture).
  if (row && row->video) {
    const ImageFormat* reader = formatByName(image->format);
    if (!reader || !reader->decodeAnimation) return kindError(ErrorKind::kUnsupported, "unsupported image target format: {}", t);
    image = Error("");
    toStart(in.get());
    if (!metadata.empty()) fitMetadata(std::move(metadata), row->name, 0, 0, warn);  // says what a video drops
    return writeVideo(job, in.get(), *reader);
  }
  if (!row || !row->encode) return kindError(ErrorKind::kUnsupported, "unsupported image target format: {}", t);
  // Of a picture of several frames or pages, a target gets the first alone
  // (and says so) or those --pages chooses, as image_frames.h tells.
  std::optional<std::vector<uint32_t>> chosen;
  if (job.settings.pages) {
    Expected<std::vector<uint32_t>> pages = chosenPages(job.settings.pages, image->frames, image->paged ? "page" : "frame");
    if (!pages) return std::move(pages).error();
    chosen = std::move(*pages);
  }
  const ImageFormat* reader = formatByName(image->format);
  if (reader && !takesFirstOnly(*image, *row, chosen)) {
    Image shape;
    shape.frames = image->frames, shape.paged = image->paged;
    image = Error("");
    toStart(in.get());
    return writePictures(job, in.get(), shape, *reader, *row, chosen, metadata);
  }
  in.reset();
  if (resizeTo && (resizeTo->first != image->width || resizeTo->second != image->height)) {
    image = resampleImage(*image, resizeTo->first, resizeTo->second);
    if (!image) return wrapError("resizing image", std::move(image).error());
  } else if (job.settings.resize && !resizeTo) {
    image = resizeImage(std::move(*image), *job.settings.resize);
    if (!image) return wrapError("resizing image", std::move(image).error());
  }
  if (image->frames > 1 && !chosen) job.warn(fmt::format("kept {} 1 of {}", image->paged ? "page" : "frame", image->frames));
  if (!metadata.empty()) image->metadata = fitMetadata(std::move(metadata), row->name, image->width, image->height, warn);
  return writeEncoded(output, [&](FILE* out) { return row->encode(*image, out, job.settings); });
}

}  // namespace converter
