#include "converter/image/image.h"

#include "base/files.h"
#include "base/paths.h"
#include "converter/image/image_codecs.h"
#include "converter/image/image_format.h"
#include "converter/media/media.h"
#include "process/path_argument.h"
#include "process/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <new>
#include <thread>

namespace converter {

namespace {

struct FileClose {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileClose>;

// The stream's first bytes; the stream is left at its start.
std::string head(FILE* in) {
  char bytes[16];
  size_t n = std::fread(bytes, 1, sizeof bytes, in);
  std::fseek(in, 0, SEEK_SET);
  std::clearerr(in);
  return std::string(bytes, n);
}

// The formats cwebp reads itself.
bool cwebpReads(std::string_view format) {
  return format == "png" || format == "jpeg" || format == "tiff" || format == "webp";
}

Status writePNGTo(const Image& image, files::TempFile& temp) {
  int fd = ::dup(temp.fd());
  if (fd < 0) return files::systemError("write", temp.path(), errno);
  File out(::fdopen(fd, "wb"));
  if (!out) {
    ::close(fd);
    return files::systemError("write", temp.path(), errno);
  }
  QV_TRY(encodePNG(image, out.get()));
  FILE* f = out.release();
  if (std::fflush(f) != 0 || std::ferror(f)) {
    int e = errno;
    std::fclose(f);
    return files::systemError("write", temp.path(), e);
  }
  if (std::fclose(f) != 0) return files::systemError("write", temp.path(), errno);
  return {};
}

Status runCwebp(const std::string& cwebp, const std::string& input, const std::string& output, const Image* decoded) {
  std::string source = input;
  std::optional<files::TempFile> temp;
  if (decoded && !cwebpReads(decoded->format)) {
    Expected<files::TempFile> made = files::TempFile::create("", "quarvel-webp-", ".png");
    if (!made) return wrapError("creating temp file", std::move(made).error());
    temp.emplace(std::move(*made));
    if (Status written = writePNGTo(*decoded, *temp); !written) {
      return wrapError("writing temp file", std::move(written).error());
    }
    temp->close();
    source = temp->path();
  }
  Expected<files::OutputFile> file = files::OutputFile::create(output, 0666);
  if (!file) return wrapError("creating output", std::move(file).error());
  QV_TRY(file->closeDescriptor());
  process::Result r = process::run(
      process::Command{cwebp, {"-q", "90", process::pathArgument(source), "-o", process::pathArgument(file->tempPath())}});
  if (r.status) return file->commit();
  if (int err = process::outputWriteFailure(r); err != 0) return files::writeError(err);
  Error cause = std::move(r.status).error();
  std::string text = fmt::format("cwebp error: {}\n{}", cause.text(), r.output);
  return Error(std::move(text), std::move(cause));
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

// Creates `output` and fills it through `encode`; the file takes its name
// only when the encoder, the flush and the close all succeeded.
template <typename Encode>
Status writeEncoded(const std::string& output, Encode&& encode) {
  Expected<files::OutputFile> file = files::OutputFile::create(output, 0666);
  if (!file) return wrapError("creating output", std::move(file).error());
  OutputStream stream{file->fd(), 0};
  File out(::fopencookie(&stream, "w+b", cookie_io_functions_t{OutputStream::read, OutputStream::write,
                                                               OutputStream::seek, OutputStream::close}));
  if (!out) return files::writeError(errno);
  std::setvbuf(out.get(), nullptr, _IOFBF, 1 << 16);
  Status encoded = encode(out.get());
  if (encoded && std::fflush(out.get()) != 0 && !stream.err) stream.err = errno ? errno : EIO;
  out.reset();
  if (stream.err) return files::writeError(stream.err);
  QV_TRY(encoded);
  return file->commit();
}

// PNG to JPEG, the heaviest common case, decodes and encodes at once: the
// encoder follows the decoder row by row on a second thread, into memory
// (a JPEG is a fraction of its raster), and the output is created only when
// decoding has succeeded. Empty when decoding failed.
std::optional<Status> convertPNGToJPEGAtOnce(FILE* in, const std::string& output) {
  char* buffer = nullptr;
  size_t length = 0;
  FILE* memory = ::open_memstream(&buffer, &length);
  if (!memory) return Status(errorf("jpeg: {}", std::strerror(errno)));
  Image image;
  RowGate gate;
  Status decoded;
  std::thread decoder([&] {
    try {
      decoded = decodePNGInto(in, image, &gate);
    } catch (const std::bad_alloc&) {
      decoded = Error("out of memory");
    }
    gate.finish(decoded.has_value());
  });
  Status encoded = gate.waitFor(0) ? encodeJPEG(image, memory, 92, &gate) : Status(Error("not decoded"));
  std::fclose(memory);
  decoder.join();
  std::unique_ptr<char, decltype(&std::free)> hold(buffer, &std::free);
  if (!decoded) return std::nullopt;
  QV_TRY(encoded);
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
  const std::string lower = paths::toLower(input);
  const size_t dot = lower.rfind('.');
  const ImageFormat* row = dot == std::string::npos ? nullptr : formatByName(std::string_view(lower).substr(dot + 1));
  if (row && row->byExtension && row->decode) return row->decode(in);
  return errorf("unable to decode image: {}", input);
}

Status convertImageViaFFmpeg(const std::string& input, const std::string& output, const std::string& target,
                             const Image* decoded) {
  if (target == "webp") {
    if (Expected<std::string> cwebp = process::lookPath("cwebp"); cwebp) return runCwebp(*cwebp, input, output, decoded);
  }
  std::vector<std::string> args{"-y", "-i", process::pathArgument(input)};
  if (target == "ico") {
    args.insert(args.end(), {"-vf", "scale=256:256:force_original_aspect_ratio=decrease,pad=256:256:(ow-iw)/2:(oh-ih)/2"});
  } else if (target == "avif") {
    args.insert(args.end(), {"-c:v", "libaom-av1", "-still-picture", "1"});
  } else if (target == "webp") {
    args.insert(args.end(), {"-quality", "90"});
  }
  args.push_back(process::pathArgument(output));
  return mediaConvert(input, output, target, args);
}

Status convertImage(const std::string& input, const std::string& output, const std::string& target) {
  File in(std::fopen(input.c_str(), "rbe"));
  if (!in) return wrapError("opening image", files::systemError("open", input, errno));
  std::setvbuf(in.get(), nullptr, _IOFBF, 1 << 16);
  const std::string t = paths::toLower(target);
  std::string format;
  Expected<Image> image = Error("");
  const ImageFormat* source = formatByContent(head(in.get()));
  if ((t == "jpg" || t == "jpeg") && source && source->name == "png") {
    format = "png";
    if (std::optional<Status> done = convertPNGToJPEGAtOnce(in.get(), output)) return std::move(*done);
  } else {
    image = decodeImage(in.get(), &format);
  }
  if (!image) {
    std::fseek(in.get(), 0, SEEK_SET);
    std::clearerr(in.get());
    image = tryDecodeImage(in.get(), input);
    if (!image) return wrapError(fmt::format("decoding image ({})", format), std::move(image).error());
  }
  in.reset();

  const ImageFormat* row = formatByName(t);
  if (!row || !row->encode) {
    if (row) return convertImageViaFFmpeg(input, output, t, &*image);
    return errorf("unsupported image target format: {}", t);
  }
  return writeEncoded(output, [&](FILE* out) { return row->encode(*image, out); });
}

}  // namespace converter
