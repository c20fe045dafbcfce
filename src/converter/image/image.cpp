#include "converter/image/image.h"

#include "base/files.h"
#include "base/paths.h"
#include "converter/image/image_codecs.h"
#include "converter/image/image_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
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
  const std::string lower = paths::toLower(input);
  const size_t dot = lower.rfind('.');
  if (dot == std::string::npos || lower.find('/', dot) != std::string::npos) return nullptr;
  const ImageFormat* row = formatByName(std::string_view(lower).substr(dot + 1));
  return row && row->byExtension && row->decode ? row : nullptr;
}

Status createAndWrite(const std::string& output, std::string_view data) {
  int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return wrapError("creating output", files::systemError("open", output, errno));
  Status written = files::writeAll(fd, output, data);
  if (!written) {
    ::close(fd);
    return written;
  }
  if (::close(fd) != 0) return files::systemError("write", output, errno);
  return {};
}

// PNG to JPEG, the heaviest common case, decodes and encodes at once: the
// encoder follows the decoder row by row on a second thread, into memory
// (a JPEG is a fraction of its raster), and the output is created only when
// decoding has succeeded. Empty when decoding failed, with its error in `failure`.
std::optional<Status> convertPNGToJPEGAtOnce(FILE* in, const std::string& output, Error& failure) {
  char* buffer = nullptr;
  size_t length = 0;
  FILE* memory = ::open_memstream(&buffer, &length);
  if (!memory) return Status(errorf("jpeg: {}", std::strerror(errno)));
  Image image;
  RowGate gate;
  Status decoded;
  std::thread decoder([&] {
    decoded = decodePNGInto(in, image, &gate);
    gate.finish(decoded.has_value());
  });
  Status encoded = gate.waitFor(0) ? encodeJPEG(image, memory, 92, &gate) : Status(Error("not decoded"));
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

// Encodes into the output file, which is removed again when encoding fails.
Status writeOutput(const Image& image, const ImageFormat& target, const std::string& output) {
  int fd = ::open(output.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return wrapError("creating output", files::systemError("open", output, errno));
  File out(::fdopen(fd, "w+b"));
  if (!out) {
    int e = errno;
    ::close(fd);
    ::unlink(output.c_str());
    return wrapError("creating output", files::systemError("open", output, e));
  }
  std::setvbuf(out.get(), nullptr, _IOFBF, 1 << 16);
  Status status = target.encode(image, out.get());
  FILE* f = out.release();
  if (status && (std::fflush(f) != 0 || std::ferror(f))) status = files::systemError("write", output, errno);
  if (std::fclose(f) != 0 && status) status = files::systemError("write", output, errno);
  if (!status) ::unlink(output.c_str());
  return status;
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
  return errorf("unable to decode image: {}", input);
}

Status convertImage(const std::string& input, const std::string& output, const std::string& target) {
  File in(std::fopen(input.c_str(), "rbe"));
  if (!in) return wrapError("opening image", files::systemError("open", input, errno));
  std::setvbuf(in.get(), nullptr, _IOFBF, 1 << 16);
  const std::string t = paths::toLower(target);
  const ImageFormat* source = formatByContent(head(in.get()));
  const std::string format = source ? std::string(source->name) : std::string();
  Expected<Image> image = Error("");
  if ((t == "jpg" || t == "jpeg") && source && source->name == "png") {
    Error failure("");
    if (std::optional<Status> done = convertPNGToJPEGAtOnce(in.get(), output, failure)) return std::move(*done);
    image = std::move(failure);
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
      image = errorf("unable to decode image: {}", input);
    }
    if (!image) return wrapError(fmt::format("decoding image ({})", format), std::move(image).error());
  }
  in.reset();

  const ImageFormat* row = formatByName(t);
  if (!row || !row->encode) return errorf("unsupported image target format: {}", t);
  return writeOutput(*image, *row, output);
}

}  // namespace converter
