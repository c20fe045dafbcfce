// Arbitrary bytes decoded as an animation (GIF when they start as one, an
// AVIF sequence when they start as an ISO base media file, else WebP) under a small pixel bound: every frame that decodes fills the
// canvas, has its delay, and the small ones encode again as GIF and WebP.
#include "converter/image/image_child.h"
#include "converter/image/image_codecs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (converter::setImagePixelLimit(uint64_t{1} << 20), true);
  (void)once;
  if (size == 0) return 0;
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  const bool gif = size >= 3 && std::memcmp(data, "GIF", 3) == 0;
  const bool isobmff = size >= 8 && std::memcmp(data + 4, "ftyp", 4) == 0;
  Expected<converter::Animation> animation = gif       ? converter::decodeGIFAnimation(in)
                                             : isobmff ? converter::decodeAVIFAnimationInProcess(in)
                                                       : converter::decodeWebPAnimation(in);
  std::fclose(in);
  if (!animation) return 0;
  if (animation->frames.empty() || animation->frames.size() != animation->delays.size()) __builtin_trap();
  for (const converter::Image& frame : animation->frames) {
    if (frame.model != converter::PixelModel::RGBA || frame.width != animation->width ||
        frame.height != animation->height || frame.pixels.size() != size_t{frame.width} * frame.height * 4) {
      __builtin_trap();
    }
  }
  if (uint64_t{animation->width} * animation->height * animation->frames.size() > 65536) return 0;
  for (int which = 0; which < 2; ++which) {
    char* buffer = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&buffer, &length);
    if (!out) break;
    if (which == 0) {
      (void)converter::encodeGIFAnimation(*animation, out);
    } else {
      (void)converter::encodeWebPAnimation(*animation, out);
    }
    std::fclose(out);
    std::free(buffer);
  }
  return 0;
}
