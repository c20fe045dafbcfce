// Decodes arbitrary bytes as an image by content, as convertImage does, and
// runs the encoders over what decodes (small images only).
#include "converter/image/image.h"
#include "converter/image/image_codecs.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A function-local static runs its initialiser once, on the first input; the comma expression
  // gives the call a value to store. The limit is 2^22, or 4194304 pixels.
  static bool once = (converter::setImagePixelLimit(uint64_t{1} << 22), true);
  (void)once;
  if (size == 0) return 0;
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  std::string format;
  Expected<converter::Image> image = converter::decodeImage(in, &format);
  if (format == "png") {
    // The two-thread PNG to JPEG path: the encoder follows the decoder's rows.
    std::fseek(in, 0, SEEK_SET);
    converter::Image rows;
    converter::RowGate gate;
    Status decoded;
    // The gate is finished on success and on failure alike, after the last write to decoded.
    std::thread decoder([&] {
      decoded = converter::decodePNGInto(in, rows, &gate);
      gate.finish(decoded.has_value());
    });
    char* buffer = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&buffer, &length);
    // The size in rows is read only once the gate has let row 0 through, because the other thread
    // fills it in.
    if (out && gate.waitFor(0) && uint64_t{rows.width} * rows.height <= 65536) {
      (void)converter::encodeJPEG(rows, out, 92, &gate);
    }
    // Closing the stream settles buffer and length, so it comes before the free. The join must
    // precede the end of this block, as the thread holds references to its locals.
    if (out) std::fclose(out);
    decoder.join();
    std::free(buffer);
  }
  std::fclose(in);
  // Widening to 64 bits keeps the product from wrapping.
  if (!image || uint64_t{image->width} * image->height > 65536) return 0;
  // Encoder results are dropped, since refusing an image is a valid outcome here.
  for (int which = 0; which < 7; ++which) {
    char* buffer = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&buffer, &length);
    if (!out) break;
    switch (which) {
      case 0: (void)converter::encodePNG(*image, out); break;
      case 1: (void)converter::encodeGIF(*image, out); break;
      case 2: (void)converter::encodeBMP(*image, out); break;
      case 3: (void)converter::encodeJPEG(*image, out, 92); break;
      case 4: (void)converter::encodeTIFF(*image, out); break;
      case 5: (void)converter::encodeWebP(*image, out); break;
      case 6: (void)converter::encodeICO(*image, out); break;
    }
    std::fclose(out);
    std::free(buffer);
  }
  return 0;
}
