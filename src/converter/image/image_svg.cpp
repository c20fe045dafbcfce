// SVG through librsvg and cairo, drawn in a child process of our own (see
// image_svg_render.h): rendered from memory, with no base file, so that
// nothing outside the document is ever loaded (an external image or a file:
// reference is left out), at 96 DPI and at the document's own size.
#include "converter/image/image_codecs.h"
#include "converter/image/image_svg_render.h"

#include "base/fd.h"
#include "process/process.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define QV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif

namespace converter {

namespace {

// An SVG is text; a larger one is not a picture anyone draws.
constexpr size_t kMaxFileSize = size_t{256} << 20;

// The program is started again to serve as the renderer, before main and
// before anything else of it runs (glibc hands constructors the arguments).
[[gnu::constructor]] void serveWhenAsked(int argc, char** argv, char**) {
  if (argc >= 2 && argv[1] == kSVGChildFlag) ::_exit(serveSVGChild(argc - 2, argv + 2));
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

// The message of a Rust panic in the child's standard error, or "".
std::string panicMessage(std::string_view output) {
  size_t at = output.find("panicked at ");
  if (at == std::string_view::npos) return "";
  std::string_view rest = output.substr(at + 12);
  if (!rest.empty() && rest.front() == '\'') {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find("', ")));
  }
  // Newer releases: "panicked at FILE:LINE:COLUMN:\nMESSAGE".
  const size_t nl = rest.find('\n');
  if (nl == std::string_view::npos) return "";
  rest.remove_prefix(nl + 1);
  return std::string(rest.substr(0, rest.find('\n')));
}

// The reason a child that left no reply ended.
Error childFailure(const process::Result& run) {
  if (run.timedOut) return errorf("svg: {}", run.status.error().text());
  if (std::string panic = panicMessage(run.errors); !panic.empty()) {
    return kindError(ErrorKind::kBadInput, "svg: rendering failed: {}", panic);
  }
  if (run.outOfMemory) return Error(ErrorKind::kTooLarge, "svg: out of memory");
  if (!run.status) return errorf("svg: rendering failed: {}", run.status.error().text());
  return Error("svg: rendering failed");
}

// Unpremultiplies cairo's B, G, R, A into the image's R, G, B, A.
void fromCairo(const uint8_t* from, Image& image) {
  uint8_t* to = image.pixels.data();
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    const uint8_t b = from[i], g = from[i + 1], r = from[i + 2], a = from[i + 3];
    uint8_t* p = to + i;
    if (a == 0) {
      p[0] = p[1] = p[2] = p[3] = 0;
    } else if (a == 255) {
      p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    } else {
      p[0] = static_cast<uint8_t>(std::min(255, (r * 255 + a / 2) / a));
      p[1] = static_cast<uint8_t>(std::min(255, (g * 255 + a / 2) / a));
      p[2] = static_cast<uint8_t>(std::min(255, (b * 255 + a / 2) / a));
      p[3] = a;
    }
  }
}

}  // namespace

Expected<Image> decodeSVG(FILE* in) {
  std::string data;
  QV_TRY(readStream(in, "svg", data, kMaxFileSize));
  files::Fd memory(::memfd_create("quarvel-svg", MFD_CLOEXEC));
  if (!memory) return errorf("svg: {}", std::strerror(errno));
  if (!writeAll(memory.get(), data)) return errorf("svg: {}", std::strerror(errno ? errno : EIO));
  const process::Bounds bounds = process::boundsForInput(data.size());
  std::string().swap(data);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bounds.time).count();

  process::Command command;
  command.program = "/proc/self/exe";
  command.args = {std::string(kSVGChildFlag), std::to_string(imagePixelLimit()), std::to_string(seconds)};
  command.input = memory.get();
  command.timeLimit = bounds.time;
#ifndef QV_ADDRESS_SANITIZER
  // Room for the largest drawing on top of what any outside program gets.
  // (AddressSanitizer reserves more address space than any such bound.)
  command.memoryLimit = bounds.memory + imagePixelLimit() * 4;
#endif
  const process::Result run = process::run(command);

  struct stat st{};
  SVGReply reply{};
  const bool replied = ::fstat(memory.get(), &st) == 0 && size_t(st.st_size) >= sizeof reply &&
                       ::pread(memory.get(), &reply, sizeof reply, 0) == ssize_t(sizeof reply) &&
                       std::memcmp(reply.magic, kSVGReplyMagic, sizeof reply.magic) == 0;
  if (!run.started) return errorf("svg: {}", run.status.error().text());
  if (!replied || run.exitCode != 0) return childFailure(run);
  if (!reply.ok) {
    std::string text(std::min<size_t>(reply.textBytes, size_t(st.st_size) - sizeof reply), '\0');
    if (::pread(memory.get(), text.data(), text.size(), sizeof reply) != ssize_t(text.size())) return childFailure(run);
    return Error(static_cast<ErrorKind>(reply.kind), std::move(text), reply.errnum);
  }
  Image image;
  image.format = "svg";
  QV_TRY(allocateImage(image, "svg", reply.width, reply.height, PixelModel::RGBA, 8));
  const size_t total = sizeof reply + image.pixels.size();
  if (size_t(st.st_size) != total) return Error("svg: rendering failed");
  void* map = ::mmap(nullptr, total, PROT_READ, MAP_SHARED, memory.get(), 0);
  if (map == MAP_FAILED) return Error(ErrorKind::kTooLarge, "svg: out of memory");
  fromCairo(static_cast<const uint8_t*>(map) + sizeof reply, image);
  ::munmap(map, total);
  return image;
}

}  // namespace converter
