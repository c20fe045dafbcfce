#include "converter/image/image_child.h"

#include "base/fd.h"
#include "base/positioned_io.h"
#include "process/process.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif

namespace converter {

namespace {

// What the child leaves in the memory file: this, then the error's text, or
// the format's name, the palette (4 bytes an entry), for an animation the
// delays (4 bytes a frame), and the pixels (an animation's frames one after
// another, 8-bit RGBA).
struct Reply {
  char magic[8];
  uint32_t ok;
  uint32_t kind;    // the error's ErrorKind
  int32_t errnum;   // and its errno
  uint32_t textBytes;
  uint32_t model;
  uint32_t depth;
  uint32_t width;
  uint32_t height;
  uint32_t paletteCount;
  uint32_t formatBytes;
  uint32_t frames;  // the file's frames or pages, and whether pages
  uint32_t paged;
  uint32_t pages;  // a PDF's page count, else 0
  uint32_t animation;  // 1: `frames` frames follow, each of width x height
  uint32_t loops;      // an animation's loop count
  uint64_t pixelBytes;
};
constexpr char kMagic[8] = {'q', 'v', 'i', 'm', 'g', 'r', 'e', '1'};

struct Decoder {
  std::string_view codec;
  Expected<Image> (*decode)(FILE*);
};
constexpr Decoder kDecoders[] = {
    {"svg", renderSVG},
    {"heif", decodeHEIFInProcess},
    {"avif", decodeAVIFInProcess},
};

struct AnimationDecoder {
  std::string_view codec;
  Expected<Animation> (*decode)(FILE*);
};
constexpr AnimationDecoder kAnimationDecoders[] = {
    {"avif", decodeAVIFAnimationInProcess},
};
// The argument after the common ones that asks for every frame.
constexpr std::string_view kAnimationArgument = "animation";

using files::readAt;
using files::writeAt;

Reply blankReply() {
  Reply reply{};
  std::memcpy(reply.magic, kMagic, sizeof kMagic);
  return reply;
}

int replyError(int fd, const Error& error, uint32_t pages) {
  Reply reply = blankReply();
  reply.pages = pages;
  const std::string& text = error.text();
  reply.textBytes = static_cast<uint32_t>(std::min<size_t>(text.size(), 1 << 16));
  reply.kind = static_cast<uint32_t>(error.kind());
  reply.errnum = error.errnum();
  if (::ftruncate(fd, 0) != 0) return 1;
  return writeAt(fd, &reply, sizeof reply, 0) && writeAt(fd, text.data(), reply.textBytes, sizeof reply) ? 0 : 1;
}

int replyImage(int fd, const Image& image, uint32_t pages) {
  Reply reply = blankReply();
  reply.pages = pages;
  reply.ok = 1;
  reply.model = static_cast<uint32_t>(image.model);
  reply.depth = static_cast<uint32_t>(image.depth);
  reply.width = image.width;
  reply.height = image.height;
  reply.paletteCount = static_cast<uint32_t>(image.palette.size());
  reply.formatBytes = static_cast<uint32_t>(image.format.size());
  reply.frames = image.frames;
  reply.paged = image.paged;
  reply.pixelBytes = image.pixels.size();
  off_t at = sizeof reply;
  if (::ftruncate(fd, 0) != 0 || !writeAt(fd, &reply, sizeof reply, 0) ||
      !writeAt(fd, image.format.data(), image.format.size(), at)) {
    return 1;
  }
  at += off_t(image.format.size());
  if (!writeAt(fd, image.palette.data(), image.palette.size() * sizeof(PaletteColor), at)) return 1;
  at += off_t(image.palette.size() * sizeof(PaletteColor));
  return writeAt(fd, image.pixels.data(), image.pixels.size(), at) ? 0 : 1;
}

int replyAnimation(int fd, const Animation& animation) {
  Reply reply = blankReply();
  reply.ok = 1;
  reply.animation = 1;
  reply.model = static_cast<uint32_t>(PixelModel::RGBA);
  reply.depth = 8;
  reply.width = animation.width;
  reply.height = animation.height;
  reply.frames = static_cast<uint32_t>(animation.frames.size());
  reply.loops = animation.loops;
  const size_t frameBytes = size_t{animation.width} * animation.height * 4;
  reply.pixelBytes = uint64_t{reply.frames} * frameBytes;
  if (animation.delays.size() != animation.frames.size()) return 1;
  for (const Image& frame : animation.frames) {
    if (frame.model != PixelModel::RGBA || frame.depth != 8 || frame.pixels.size() != frameBytes) return 1;
  }
  off_t at = sizeof reply;
  if (::ftruncate(fd, 0) != 0 || !writeAt(fd, &reply, sizeof reply, 0) ||
      !writeAt(fd, animation.delays.data(), animation.delays.size() * sizeof(uint32_t), at)) {
    return 1;
  }
  at += off_t(animation.delays.size() * sizeof(uint32_t));
  for (const Image& frame : animation.frames) {
    if (!writeAt(fd, frame.pixels.data(), frameBytes, at)) return 1;
    at += off_t(frameBytes);
  }
  return 0;
}

// Every frame of the file on descriptor 0 by `decoder`, replied there.
int serveAnimation(const AnimationDecoder& decoder, const char* codec) {
  const int fd = 0;
  FILE* in = ::fdopen(::dup(fd), "rb");
  if (!in) return 1;
  Expected<Animation> animation = Error("");
  try {
    animation = decoder.decode(in);
  } catch (const std::bad_alloc&) {
    animation = Error(ErrorKind::kTooLarge, fmt::format("{}: out of memory", codec));
  }
  std::fclose(in);
  return animation ? replyAnimation(fd, *animation) : replyError(fd, animation.error(), 0);
}

// What the child had mapped before decoding, and the largest picture a
// decoder has stated so far.
uint64_t mappedAtStart = 0;
uint64_t largestStated = 0;

uint64_t mappedBytes() {
  unsigned long long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
  std::fclose(statm);
  return uint64_t(pages) * uint64_t(::sysconf(_SC_PAGESIZE));
}

// The room a decoder of one picture has beyond the picture itself (two
// 16-bit RGBA copies): its library's own tables, threads and buffers.
constexpr uint64_t kDecoderRoom = uint64_t{512} << 20;

// Narrows the child's address space to the picture the file states: a
// library that then allocates by sizes of its own (HEIF grids, for one, are
// drawn at the size the grid says, not the size the file gives) fails with
// out of memory instead of taking the room of the largest picture there is.
void narrowToStatedSize(uint64_t width, uint64_t height) {
  largestStated = std::max(largestStated, width * height);
  struct rlimit as{};
  if (mappedAtStart == 0 || ::getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_max == RLIM_INFINITY) return;
  as.rlim_cur = std::min<rlim_t>(as.rlim_max, rlim_t(mappedAtStart + kDecoderRoom + largestStated * 8 * 2));
  ::setrlimit(RLIMIT_AS, &as);
}

// The child's work: arguments CODEC PIXEL-BOUND CPU-SECONDS, then for "pdf"
// the page (from 1), the resolution and the geometry (kind, width, height,
// percent; kind -1 for none), for an animation kAnimationArgument; the file
// on descriptor 0, which is the memory file the reply is left in.
int serve(int argc, char** argv) {
  if (argc < 3) return 2;
  const bool animation = argc >= 4 && argv[3] == kAnimationArgument;
  const Decoder* decoder = nullptr;
  const AnimationDecoder* animationDecoder = nullptr;
  for (const Decoder& d : kDecoders) {
    if (d.codec == argv[0] && !animation) decoder = &d;
  }
  for (const AnimationDecoder& d : kAnimationDecoders) {
    if (d.codec == argv[0] && animation) animationDecoder = &d;
  }
  const bool pdf = std::string_view(argv[0]) == "pdf";
  const bool svgPDF = std::string_view(argv[0]) == "svgpdf";
  if (!decoder && !animationDecoder && !(pdf && argc >= 9) && !(svgPDF && argc >= 5)) return 2;
  const uint64_t pixels = std::strtoull(argv[1], nullptr, 10);
  const rlim_t seconds = std::strtoull(argv[2], nullptr, 10);
  if (pixels > 0) setImagePixelLimit(pixels);
  if (seconds > 0) {
    struct rlimit cpu{seconds, seconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
  }
  if (animationDecoder) return serveAnimation(*animationDecoder, argv[0]);
  const int fd = 0;
  FILE* in = ::fdopen(::dup(fd), "rb");
  if (!in) return 1;
  if (!pdf && !svgPDF && std::string_view(argv[0]) != "svg") {
    mappedAtStart = mappedBytes();
    setSizeCheckedHook(narrowToStatedSize);
  }
  Expected<Image> image = Error("");
  uint32_t pages = 0;
  try {
    if (pdf) {
      PageDrawing drawing;
      drawing.dpi = std::strtod(argv[4], nullptr);
      if (const long kind = std::strtol(argv[5], nullptr, 10); kind >= 0 && kind <= long(Geometry::Kind::kPercent)) {
        drawing.size = Geometry{Geometry::Kind(kind), uint32_t(std::strtoul(argv[6], nullptr, 10)),
                                uint32_t(std::strtoul(argv[7], nullptr, 10)), std::strtod(argv[8], nullptr)};
      }
      image = renderPDFPageInProcess(in, uint32_t(std::strtoul(argv[3], nullptr, 10)), drawing, &pages);
    } else if (svgPDF) {
      // The pages go to the file named; the reply is a picture of one pixel.
      Status drawn = drawSVGAsPDFInProcess(in, argv[3], argv[4] == std::string_view("-") ? "" : argv[4]);
      Image done;
      if (drawn) drawn = allocateImage(done, "svg", 1, 1, PixelModel::Gray, 8);
      image = drawn ? Expected<Image>(std::move(done)) : Expected<Image>(std::move(drawn).error());
    } else {
      image = decoder->decode(in);
    }
  } catch (const std::bad_alloc&) {
    image = Error(ErrorKind::kTooLarge, fmt::format("{}: out of memory", argv[0]));
  }
  std::fclose(in);
  return image ? replyImage(fd, *image, pages) : replyError(fd, image.error(), pages);
}

// The program is started again to serve as the decoder, before main and
// before anything else of it runs (glibc hands constructors the arguments).
[[gnu::constructor]] void serveWhenAsked(int argc, char** argv, char**) {
  if (argc >= 2 && argv[1] == kImageChildFlag) ::_exit(serve(argc - 2, argv + 2));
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
Error childFailure(std::string_view codec, const process::Result& run, int64_t seconds) {
  const std::string_view failed = codec == "svg" || codec == "svgpdf" || codec == "pdf" ? "rendering failed" : "decoding failed";
  if (run.timedOut) return errorf("{}: {}", codec, run.status.error().text());
  // The processor-time limit: SIGXCPU.
  if (run.termSignal == SIGXCPU) {
    return errorf("{}: took longer than {} s", codec, seconds);
  }
  if (std::string panic = panicMessage(run.errors); !panic.empty()) {
    return kindError(ErrorKind::kBadInput, "{}: {}: {}", codec, failed, panic);
  }
  if (run.outOfMemory) return kindError(ErrorKind::kTooLarge, "{}: out of memory", codec);
  if (!run.status) return kindError(ErrorKind::kBadInput, "{}: {}: {}", codec, failed, run.status.error().text());
  return kindError(ErrorKind::kBadInput, "{}: {}", codec, failed);
}

// Copies the stream into `fd`, refusing more than `limit` bytes as readStream does.
Status copyStream(FILE* in, std::string_view codec, int fd, size_t limit) {
  char buffer[1 << 16];
  size_t n, total = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    total += n;
    if (total > limit) return kindError(ErrorKind::kTooLarge, "{}: file is too large", codec);
    if (!writeAt(fd, buffer, n, off_t(total - n))) {
      return Error(ErrorKind::kIO, fmt::format("{}: {}", codec, std::strerror(errno ? errno : EIO)), errno);
    }
  }
  if (std::ferror(in)) return errorf("{}: read failed", codec);
  return {};
}

}  // namespace

namespace {

// A child that has replied: its header, checked to be whole and well-formed
// as far as its fixed part goes, and the size of the reply.
struct Replied {
  Reply reply;
  uint64_t size;
};

// Runs the child on the file in `memory` with `extra` arguments after the
// common ones; a decoder's error comes back as the error (and the page count
// it replied in `pages`, when given).
Expected<Replied> runChildFor(std::string_view codec, const files::Fd& memory, std::vector<std::string> extra,
                              process::Result& run, int64_t& seconds, uint32_t* pages = nullptr) {
  struct stat st{};
  if (::fstat(memory.get(), &st) != 0) return Error(ErrorKind::kIO, fmt::format("{}: {}", codec, std::strerror(errno)), errno);
  const process::Bounds bounds = process::boundsForInput(uint64_t(st.st_size));
  seconds = std::chrono::duration_cast<std::chrono::seconds>(bounds.time).count();

  process::Command command;
  command.program = "/proc/self/exe";
  command.args = {std::string(kImageChildFlag), std::string(codec), std::to_string(imagePixelLimit()),
                  std::to_string(seconds)};
  for (std::string& arg : extra) command.args.push_back(std::move(arg));
  command.input = memory.get();
  command.timeLimit = bounds.time;
#ifndef QV_ADDRESS_SANITIZER
  // Room for the largest picture (16-bit RGBA) and its copy on top of what
  // any outside program gets. (AddressSanitizer reserves more address space
  // than any such bound.)
  command.memoryLimit = bounds.memory + imagePixelLimit() * 8 * 2;
#endif
  run = process::run(command);
  if (!run.started) return Error(run.status.error().kind(), fmt::format("{}: {}", codec, run.status.error().text()));

  Reply reply{};
  if (::fstat(memory.get(), &st) != 0 || size_t(st.st_size) < sizeof reply ||
      !readAt(memory.get(), &reply, sizeof reply, 0) || std::memcmp(reply.magic, kMagic, sizeof kMagic) != 0 ||
      run.exitCode != 0) {
    return childFailure(codec, run, seconds);
  }
  const uint64_t size = uint64_t(st.st_size);
  if (!reply.ok) {
    std::string text(std::min<uint64_t>(reply.textBytes, size - sizeof reply), '\0');
    if (!readAt(memory.get(), text.data(), text.size(), sizeof reply)) return childFailure(codec, run, seconds);
    if (pages) *pages = reply.pages;
    return Error(static_cast<ErrorKind>(reply.kind), std::move(text), reply.errnum);
  }
  return Replied{reply, size};
}

// Runs the child on the file in `memory` with `extra` arguments after the
// common ones; `pages`, when given, receives the page count it replies.
Expected<Image> runChild(std::string_view codec, files::Fd memory, std::vector<std::string> extra, uint32_t* pages) {
  process::Result run;
  int64_t seconds = 0;
  Expected<Replied> replied = runChildFor(codec, memory, std::move(extra), run, seconds, pages);
  if (!replied) return std::move(replied).error();
  const Reply& reply = replied->reply;
  const uint64_t size = replied->size;
  Image image;
  if (reply.model > uint32_t(PixelModel::Palette) || (reply.depth != 8 && reply.depth != 16) ||
      reply.paletteCount > 256 || reply.formatBytes > 16 || reply.frames < 1 || reply.frames > kMaxImageFrames ||
      reply.paged > 1 || reply.animation != 0) {
    return childFailure(codec, run, seconds);
  }
  QV_TRY(allocateImage(image, codec, reply.width, reply.height, static_cast<PixelModel>(reply.model), int(reply.depth)));
  image.format.resize(reply.formatBytes);
  image.palette.resize(reply.paletteCount);
  image.frames = reply.frames;
  image.paged = reply.paged != 0;
  const uint64_t paletteBytes = uint64_t{reply.paletteCount} * sizeof(PaletteColor);
  if (reply.pixelBytes != image.pixels.size() ||
      size != sizeof reply + reply.formatBytes + paletteBytes + reply.pixelBytes ||
      !readAt(memory.get(), image.format.data(), reply.formatBytes, sizeof reply) ||
      !readAt(memory.get(), image.palette.data(), paletteBytes, off_t(sizeof reply + reply.formatBytes)) ||
      !readAt(memory.get(), image.pixels.data(), image.pixels.size(), off_t(sizeof reply + reply.formatBytes + paletteBytes))) {
    return childFailure(codec, run, seconds);
  }
  if (pages) *pages = reply.pages;
  return image;
}

// Runs the child for every frame of the file in `memory`.
Expected<Animation> runAnimationChild(std::string_view codec, files::Fd memory) {
  process::Result run;
  int64_t seconds = 0;
  Expected<Replied> replied = runChildFor(codec, memory, {std::string(kAnimationArgument)}, run, seconds);
  if (!replied) return std::move(replied).error();
  const Reply& reply = replied->reply;
  if (reply.animation != 1 || reply.model != uint32_t(PixelModel::RGBA) || reply.depth != 8 || reply.paletteCount != 0 ||
      reply.formatBytes != 0 || reply.frames < 1) {
    return childFailure(codec, run, seconds);
  }
  // The reply is held to the bound the parent keeps, whatever the child says.
  QV_TRY(checkAnimationSize(codec, reply.width, reply.height, reply.frames));
  const uint64_t frameBytes = uint64_t{reply.width} * reply.height * 4;
  const uint64_t delayBytes = uint64_t{reply.frames} * sizeof(uint32_t);
  if (reply.pixelBytes != frameBytes * reply.frames || replied->size != sizeof reply + delayBytes + reply.pixelBytes) {
    return childFailure(codec, run, seconds);
  }
  Animation animation;
  animation.width = reply.width;
  animation.height = reply.height;
  animation.loops = std::min(reply.loops, kMaxLoops);
  animation.delays.resize(reply.frames);
  if (!readAt(memory.get(), animation.delays.data(), delayBytes, sizeof reply)) return childFailure(codec, run, seconds);
  for (uint32_t& delay : animation.delays) delay = std::min(delay, kMaxFrameDelay);
  animation.frames.reserve(reply.frames);
  off_t at = off_t(sizeof reply + delayBytes);
  for (uint32_t i = 0; i < reply.frames; ++i) {
    Image frame;
    frame.format = std::string(codec);
    QV_TRY(allocateImage(frame, codec, reply.width, reply.height, PixelModel::RGBA, 8));
    if (!readAt(memory.get(), frame.pixels.data(), frameBytes, at)) return childFailure(codec, run, seconds);
    at += off_t(frameBytes);
    animation.frames.push_back(std::move(frame));
  }
  return animation;
}

}  // namespace

Expected<Animation> decodeAnimationInChild(std::string_view codec, FILE* in, size_t maxFileSize) {
  files::Fd memory(::memfd_create("quarvel-image", MFD_CLOEXEC));
  if (!memory) return Error(ErrorKind::kIO, fmt::format("{}: {}", codec, std::strerror(errno)), errno);
  QV_TRY(copyStream(in, codec, memory.get(), maxFileSize));
  return runAnimationChild(codec, std::move(memory));
}

Expected<Image> decodeInChild(std::string_view codec, FILE* in, size_t maxFileSize) {
  files::Fd memory(::memfd_create("quarvel-image", MFD_CLOEXEC));
  if (!memory) return Error(ErrorKind::kIO, fmt::format("{}: {}", codec, std::strerror(errno)), errno);
  QV_TRY(copyStream(in, codec, memory.get(), maxFileSize));
  return runChild(codec, std::move(memory), {}, nullptr);
}

Status drawSVGAsPDFInChild(FILE* in, size_t maxFileSize, const std::string& output, std::string_view pageSize) {
  files::Fd memory(::memfd_create("quarvel-image", MFD_CLOEXEC));
  if (!memory) return Error(ErrorKind::kIO, fmt::format("svg: {}", std::strerror(errno)), errno);
  QV_TRY(copyStream(in, "svg", memory.get(), maxFileSize));
  Expected<Image> done = runChild("svgpdf", std::move(memory), {output, pageSize.empty() ? "-" : std::string(pageSize)}, nullptr);
  if (!done) return std::move(done).error();
  return {};
}

Expected<Image> renderPDFPageInChild(std::string_view pdf, uint32_t page, const PageDrawing& drawing, uint32_t* pages) {
  files::Fd memory(::memfd_create("quarvel-pdf", MFD_CLOEXEC));
  if (!memory || !writeAt(memory.get(), pdf.data(), pdf.size(), 0)) {
    return Error(ErrorKind::kIO, fmt::format("pdf: {}", std::strerror(errno ? errno : EIO)), errno);
  }
  const Geometry size = drawing.size.value_or(Geometry{});
  return runChild("pdf", std::move(memory),
                  {std::to_string(page), fmt::format("{}", drawing.dpi),
                   std::to_string(drawing.size ? int(size.kind) : -1), std::to_string(size.width),
                   std::to_string(size.height), fmt::format("{}", size.percent)},
                  pages);
}

}  // namespace converter
