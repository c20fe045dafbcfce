// Animated PNG: each frame encoded by the PNG writer and its image data
// carried over into the frame chunks of one file (the form ffmpeg reads an
// animation in without losing a colour or a delay).
#include "converter/image/image_codecs.h"

#include "base/endian.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace converter {

namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);

void put32(std::string& out, uint32_t v) {
  const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(bytes, 4);
}
void put16(std::string& out, uint16_t v) {
  out.push_back(char(v >> 8));
  out.push_back(char(v));
}

void putChunk(std::string& out, std::string_view type, std::string_view data) {
  put32(out, uint32_t(data.size()));
  const size_t start = out.size();
  out.append(type);
  out.append(data);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), uInt(out.size() - start));
  put32(out, uint32_t(crc));
}

// One frame as the PNG writer writes it: its header chunk's data and its image data.
struct Encoded {
  std::string header;
  std::vector<std::string> data;  // the IDAT chunks' contents, in order
};

Expected<Encoded> encodeFrame(const Image& frame) {
  char* buffer = nullptr;
  size_t length = 0;
  FILE* memory = ::open_memstream(&buffer, &length);
  if (!memory) return Error("apng: out of memory");
  Status encoded = encodePNGWithAlpha(frame, memory);
  std::fclose(memory);
  std::unique_ptr<char, decltype(&std::free)> hold(buffer, &std::free);
  QV_TRY(encoded);
  const std::string_view png(buffer, length);
  if (!png.starts_with(kSignature)) return Error("apng: the PNG writer wrote no PNG");
  Encoded out;
  for (size_t at = kSignature.size(); at + 12 <= png.size();) {
    const uint32_t size = endian::be32(png.data() + at);
    if (size > png.size() - at - 12) return Error("apng: the PNG writer wrote a broken chunk");
    const std::string_view type = png.substr(at + 4, 4), data = png.substr(at + 8, size);
    if (type == "IHDR") out.header = std::string(data);
    if (type == "IDAT") out.data.emplace_back(data);
    at += 12 + size;
  }
  if (out.header.size() != 13 || out.data.empty()) return Error("apng: the PNG writer wrote no picture");
  return out;
}

}  // namespace

Status encodeAPNG(const Animation& animation, FILE* out) {
  if (animation.frames.empty() || animation.frames.size() != animation.delays.size()) {
    return Error("apng: an animation needs a delay a frame");
  }
  std::string file(kSignature);
  std::string header;
  uint32_t sequence = 0;
  for (size_t i = 0; i < animation.frames.size(); ++i) {
    const Image& frame = animation.frames[i];
    if (frame.width != animation.width || frame.height != animation.height) return Error("apng: frames differ in size");
    Expected<Encoded> encoded = encodeFrame(frame);
    if (!encoded) return std::move(encoded).error();
    if (i == 0) {
      header = encoded->header;
      putChunk(file, "IHDR", header);
      std::string control;
      put32(control, uint32_t(animation.frames.size()));
      put32(control, animation.loops);
      putChunk(file, "acTL", control);
    } else if (encoded->header != header) {
      return Error("apng: frames differ in colour type");
    }
    // The delay as a fraction of a second that 16 bits hold: thousandths, else hundredths.
    const uint32_t ms = std::min(animation.delays[i], kMaxFrameDelay);
    const bool fine = ms <= 0xffff;
    std::string control;
    put32(control, sequence++);
    put32(control, animation.width);
    put32(control, animation.height);
    put32(control, 0);
    put32(control, 0);
    put16(control, uint16_t(fine ? ms : ms / 10));
    put16(control, fine ? 1000 : 100);
    control.push_back(0);  // dispose: none (each frame covers the canvas)
    control.push_back(0);  // blend: source
    putChunk(file, "fcTL", control);
    for (const std::string& data : encoded->data) {
      if (i == 0) {
        putChunk(file, "IDAT", data);
      } else {
        std::string chunk;
        put32(chunk, sequence++);
        chunk += data;
        putChunk(file, "fdAT", chunk);
      }
    }
    // Written frame by frame, so that only one frame's data is held.
    if (std::fwrite(file.data(), 1, file.size(), out) != file.size()) return Error("apng: write failed");
    file.clear();
  }
  putChunk(file, "IEND", "");
  if (std::fwrite(file.data(), 1, file.size(), out) != file.size()) return Error("apng: write failed");
  return {};
}

}  // namespace converter
