// WebP through libwebp: still images when reading, and the first frame of an
// animation (with the count of its frames); lossy at quality 90 when writing.
#include "converter/image/image_animation.h"
#include "converter/image/image_codecs.h"
#include "base/endian.h"
#include "converter/image/image_color.h"
#include "converter/image/image_orientation.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace converter {

namespace {

// A WebP file is small next to its raster; anything claiming more is hostile.
constexpr size_t kMaxFileSize = size_t{1} << 30;

// The texts are written to follow the "webp: " prefix the decoders add. A status without a case of
// its own gets the general text, so the result is never null.
const char* statusText(VP8StatusCode code) {
  switch (code) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "invalid bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "unexpected end of file";
    default: return "decoding failed";
  }
}

// The payload of the first chunk named `name` in an extended (VP8X) file, or empty.
std::string_view chunk(std::string_view file, std::string_view name) {
  // Chunks start after the 12 byte RIFF header: "RIFF", a four byte size and "WEBP". Each has a
  // four byte name, a little-endian size and its payload. The result is a view into `file`, so it
  // must not outlive those bytes.
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const auto* p = reinterpret_cast<const uint8_t*>(file.data() + at + 4);
    const uint64_t size = endian::le32(p);
    // The loop condition ensures at least 8 bytes remain, so the subtraction can't wrap. A size
    // running past the end of the file stops the search, and the chunk counts as not found.
    if (size > file.size() - at - 8) break;
    if (file.substr(at, 4) == name) return file.substr(at + 8, size);
    // Payloads are padded to an even length that the size field leaves out: a payload of 5 bytes
    // moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return {};
}

// The frames of an animation: its ANMF chunks, counted without allocating.
uint64_t animationFrames(std::string_view file) {
  // Walks the chunks as chunk() does, reading only their headers, so the count is known before a
  // decoder exists. It stops at a chunk that claims more bytes than are left, and the result is
  // then the number of frames before it.
  uint64_t frames = 0;
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const uint64_t size = endian::le32(reinterpret_cast<const uint8_t*>(file.data() + at + 4));
    if (size > file.size() - at - 8) break;
    frames += file.substr(at, 4) == "ANMF";
    at += 8 + size + (size & 1);
  }
  return frames;
}

// Lets a unique_ptr own the decoder, so that it is released on each early return, including those
// hidden in QV_TRY.
struct AnimDecoderFree {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// The first frame of an animation as it shows on its canvas.
Expected<Image> decodeFirstFrame(std::string_view data, const WebPBitstreamFeatures& features) {
  // The frame count and the canvas size are checked before the decoder is made, because libwebp
  // allocates whole canvases when it creates one.
  const uint64_t frames = animationFrames(data);
  if (frames > kMaxImageFrames) return errorf("webp: more than {} frames", kMaxImageFrames);
  QV_TRY(checkImageSize("webp", uint64_t(features.width), uint64_t(features.height)));
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return Error("webp: library version mismatch");
  options.color_mode = MODE_RGBA;
  // This only points at the file's bytes, and the decoder goes on reading them, so `data` has to
  // stay alive and unchanged until the decoder is gone.
  const WebPData whole{reinterpret_cast<const uint8_t*>(data.data()), data.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderFree> decoder(WebPAnimDecoderNew(&whole, &options));
  if (!decoder) return Error("webp: invalid animation");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return Error("webp: invalid animation");
  Image image;
  image.format = "webp";
  QV_TRY(allocateImage(image, "webp", info.canvas_width, info.canvas_height, PixelModel::RGBA, 8));
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  // The canvas belongs to the decoder, which composes the frame on it at full canvas size, so a
  // first frame covering only part of the canvas still gives a complete picture. The pixels must
  // be copied out before the decoder is released on return.
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas) return Error("webp: invalid bitstream");
  std::memcpy(image.pixels.data(), canvas, image.pixels.size());
  // Only one frame is decoded, but the count of all of them is recorded, with at least 1 reported.
  image.frames = std::max<uint32_t>(info.frame_count, 1);
  return image;
}

}  // namespace

// Reads the whole stream into memory, then lets the bitstream's features choose the path: an
// animation goes through decodeFirstFrame, a still picture is decoded straight into its raster.
// Both paths end with the same two steps, the colour profile and then the Exif orientation, so a
// change to one belongs in the other too.
Expected<Image> decodeWebP(FILE* in) {
  std::string data;
  QV_TRY(readStream(in, "webp", data, kMaxFileSize));
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  WebPBitstreamFeatures features;
  VP8StatusCode code = WebPGetFeatures(bytes, data.size(), &features);
  if (code != VP8_STATUS_OK) return errorf("webp: {}", statusText(code));
  if (features.has_animation) {
    Expected<Image> first = decodeFirstFrame(data, features);
    if (!first) return first;
    QV_TRY(convertToSRGB(*first, chunk(data, "ICCP")));
    applyOrientation(*first, exifOrientation(chunk(data, "EXIF")));
    return first;
  }
  QV_TRY(checkImageSize("webp", uint64_t(features.width), uint64_t(features.height)));
  Image image;
  image.format = "webp";
  // A file without alpha gets a raster of three bytes a pixel. The decoding call below must match
  // this choice, since it writes three or four bytes for each pixel.
  const bool alpha = features.has_alpha != 0;
  QV_TRY(allocateImage(image, "webp", uint64_t(features.width), uint64_t(features.height),
                       alpha ? PixelModel::RGBA : PixelModel::RGB, 8));
  // libwebp writes each row at this distance from the last and checks it against the buffer size
  // passed in. It returns null both for a buffer that is too small and for a damaged bitstream.
  const int stride = static_cast<int>(image.rowBytes());
  uint8_t* done = alpha ? WebPDecodeRGBAInto(bytes, data.size(), image.pixels.data(), image.pixels.size(), stride)
                        : WebPDecodeRGBInto(bytes, data.size(), image.pixels.data(), image.pixels.size(), stride);
  if (!done) return Error("webp: invalid bitstream");
  QV_TRY(convertToSRGB(image, chunk(data, "ICCP")));
  applyOrientation(image, exifOrientation(chunk(data, "EXIF")));
  return image;
}

namespace {

// libwebp calls this with each piece of the encoded file. A short write returns 0, which ends the
// encoding with VP8_ENC_ERROR_BAD_WRITE. `custom_ptr` must hold a FILE*, so this goes only with
// the branch of encodeWebP that stores `out` there.
int writeToFile(const uint8_t* data, size_t size, const WebPPicture* picture) {
  return std::fwrite(data, 1, size, static_cast<FILE*>(picture->custom_ptr)) == size;
}

// Used for still pictures and for animation frames, with the code libwebp leaves in the picture.
// Both kinds of memory failure read the same to the user.
const char* encodingErrorText(WebPEncodingError code) {
  switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BAD_WRITE: return "write failed";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the encoded file would exceed 4 GiB";
    default: return "encoding failed";
  }
}

}  // namespace

namespace {

// The encoded file `encoded` with the image's Exif block and XMP packet as
// EXIF and "XMP " chunks (the container then extended, its VP8X flags set), written to `out`.
Status writeWithMetadata(const WebPMemoryWriter& encoded, const ImageMetadata& metadata, FILE* out) {
  // A view of the bytes held by the caller's memory writer. The 1 passed to WebPMuxCreate makes
  // the mux take its own copy.
  const WebPData image{encoded.mem, encoded.size};
  std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxCreate(&image, 1), &WebPMuxDelete);
  if (!mux) return Error("webp: out of memory");
  // An empty body counts as success and adds no chunk, so an image with only Exif gets no empty
  // XMP chunk. The name must be exactly four characters, hence the trailing space in "XMP ".
  // Inside this function the lambda hides the chunk() that reads files.
  auto chunk = [&](const char* fourcc, const std::string& body) {
    const WebPData data{reinterpret_cast<const uint8_t*>(body.data()), body.size()};
    return body.empty() || WebPMuxSetChunk(mux.get(), fourcc, &data, 1) == WEBP_MUX_OK;
  };
  if (!chunk("EXIF", metadata.exif) || !chunk("XMP ", metadata.xmp)) return Error("webp: cannot add metadata");
  WebPData assembled{};
  if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) return Error("webp: cannot add metadata");
  // The assembled bytes are this function's to release. The outcome of the write is kept in a
  // variable so that they are released on both success and failure.
  const bool written = std::fwrite(assembled.bytes, 1, assembled.size, out) == assembled.size;
  WebPDataClear(&assembled);
  if (!written) return Error(ErrorKind::kIO, fmt::format("writing output: {}", std::strerror(errno)), errno);
  return {};
}

}  // namespace

// Chooses where the encoder writes, imports the pixels in the form libwebp needs, encodes, and
// adds metadata last. Without metadata the bytes go to `out` as they are produced, so a failure
// partway can leave part of a file there. With metadata, nothing reaches `out` until the encoding
// has succeeded.
Status encodeWebP(const Image& image, FILE* out, int quality, bool lossless) {
  // Checked before the sides are cast to int below, so the casts and the row sizes computed from
  // them stay in range.
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) {
    return kindError(ErrorKind::kTooLarge, "webp: image is too large for WebP: {} x {} pixels (at most {} x {})", image.width, image.height,
                  WEBP_MAX_DIMENSION, WEBP_MAX_DIMENSION);
  }
  WebPConfig config;
  if (!WebPConfigInit(&config)) return Error("webp: library version mismatch");
  // In lossless mode libwebp takes this number as the effort spent on compression, not as a loss
  // of fidelity.
  config.quality = static_cast<float>(quality);
  if (lossless) {
    config.lossless = 1;
    config.exact = 1;  // transparent pixels keep their colour
  }
  // Splits the analysis over a second thread; the file is the same.
  config.thread_level = std::thread::hardware_concurrency() > 1 ? 1 : 0;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return Error("webp: library version mismatch");
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  // With metadata the file is made in memory first, to be extended.
  WebPMemoryWriter memory;
  // Initialised even when unused, because `held` clears it on every return from here on. The
  // writer itself lives on the stack: clearing frees its buffer, not the object.
  WebPMemoryWriterInit(&memory);
  std::unique_ptr<WebPMemoryWriter, decltype(&WebPMemoryWriterClear)> held(&memory, &WebPMemoryWriterClear);
  const bool withMetadata = !image.metadata.empty();
  // The writer and its pointer must be chosen together: each function casts `custom_ptr` back to
  // its own type, a WebPMemoryWriter or a FILE*.
  picture.writer = withMetadata ? WebPMemoryWrite : writeToFile;
  picture.custom_ptr = withMetadata ? static_cast<void*>(&memory) : static_cast<void*>(out);
  // Must be set before the import, which stores the pixels as ARGB or converts them to YUV
  // accordingly. Lossless needs ARGB, as the conversion to YUV would already change colours.
  picture.use_argb = lossless ? 1 : 0;
  // When every pixel is opaque, the imports below take the fourth byte as padding (RGBX), so no
  // alpha is stored for a picture that has none to show.
  const bool alpha = !isOpaque(image);
  int imported;
  if (image.model == PixelModel::RGB && image.depth == 8) {
    imported = WebPPictureImportRGB(&picture, image.pixels.data(), static_cast<int>(image.rowBytes()));
  } else if (image.model == PixelModel::RGBA && image.depth == 8) {
    imported = alpha ? WebPPictureImportRGBA(&picture, image.pixels.data(), static_cast<int>(image.rowBytes()))
                     : WebPPictureImportRGBX(&picture, image.pixels.data(), static_cast<int>(image.rowBytes()));
  } else {
    // Other models and depths are first brought to 8-bit RGBA. The import copies the pixels into
    // the picture, so this buffer may go at the end of the block.
    std::vector<uint8_t> rgba = toRGBA8(image);
    const int stride = static_cast<int>(image.width * 4);
    imported = alpha ? WebPPictureImportRGBA(&picture, rgba.data(), stride)
                     : WebPPictureImportRGBX(&picture, rgba.data(), stride);
  }
  if (!imported) {
    WebPPictureFree(&picture);
    return Error("webp: out of memory");
  }
  const int ok = WebPEncode(&config, &picture);
  // The code is copied out so that the picture can be released in one place, whether or not the
  // encoding worked.
  const WebPEncodingError code = picture.error_code;
  WebPPictureFree(&picture);
  if (!ok) return errorf("webp: {}", encodingErrorText(code));
  if (withMetadata) return writeWithMetadata(memory, image.metadata, out);
  return {};
}

}  // namespace converter

namespace converter {

// Decodes every frame as it shows on the full canvas. The size limits are checked first, then the
// decoder is stepped until it has no more frames, each copied, colour converted and turned
// upright. The result holds one delay for each frame and at least one frame, which writeVideo
// relies on when it takes the last one.
Expected<Animation> decodeWebPAnimation(FILE* in) {
  std::string data;
  QV_TRY(readStream(in, "webp", data, kMaxFileSize));
  const uint64_t frames = animationFrames(data);
  WebPBitstreamFeatures features;
  VP8StatusCode code = WebPGetFeatures(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &features);
  if (code != VP8_STATUS_OK) return errorf("webp: {}", statusText(code));
  // Checks the canvas and the number of frames together, before the decoder or any raster is
  // allocated, since each frame is kept as a whole canvas of its own.
  QV_TRY(checkAnimationSize("webp", uint64_t(features.width), uint64_t(features.height), frames));
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return Error("webp: library version mismatch");
  options.color_mode = MODE_RGBA;
  const WebPData whole{reinterpret_cast<const uint8_t*>(data.data()), data.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderFree> decoder(WebPAnimDecoderNew(&whole, &options));
  if (!decoder) return Error("webp: invalid animation");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return Error("webp: invalid animation");
  if (info.frame_count > frames) return Error("webp: invalid animation");
  // The profile and the orientation belong to the file, not to a frame, so they are looked up once
  // and used for each. `icc` is a view into `data`, which must outlive the loop.
  const std::string_view icc = chunk(data, "ICCP");
  const int orientation = exifOrientation(chunk(data, "EXIF"));
  Animation animation;
  animation.loops = std::min(info.loop_count, kMaxLoops);
  // The decoder reports when each frame ends, counted from the start of the animation, so a delay
  // is the difference from the end before. Ends of 100, 600 and 850 ms give delays of 100, 500 and
  // 250.
  int last = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas) {
      // Damage in the first frame is an error, as there is nothing to keep. Later damage only
      // shortens the animation.
      if (animation.frames.empty()) return Error("webp: invalid bitstream");
      break;  // the frames before the damage are kept
    }
    Image frame;
    frame.format = "webp";
    QV_TRY(allocateImage(frame, "webp", info.canvas_width, info.canvas_height, PixelModel::RGBA, 8));
    // The decoder draws the next frame over this same canvas, so each frame needs its own copy.
    std::memcpy(frame.pixels.data(), canvas, frame.pixels.size());
    QV_TRY(convertToSRGB(frame, icc));
    applyOrientation(frame, orientation);
    // An end earlier than the last one gives 0 rather than wrapping to a huge unsigned value, and
    // long delays are capped. This comes after the steps that can return, next to the push of the
    // frame, so the two lists stay the same length.
    animation.delays.push_back(std::min<uint32_t>(uint32_t(std::max(timestamp - last, 0)), kMaxFrameDelay));
    last = timestamp;
    // Taken from the frame after it was turned, not from the canvas, because a quarter turn swaps
    // the sides: a 41 x 31 canvas becomes 31 x 41. The orientation is the same for all frames, so
    // they agree.
    animation.width = frame.width, animation.height = frame.height;
    animation.frames.push_back(std::move(frame));
  }
  if (animation.frames.empty()) return Error("webp: invalid animation");
  return animation;
}

namespace {

// The counterpart of AnimDecoderFree: the encoder is released on each return from
// encodeWebPAnimation, whether it succeeded or not.
struct AnimEncoderFree {
  void operator()(WebPAnimEncoder* e) const { WebPAnimEncoderDelete(e); }
};

// The frame imported as a picture of the encoder's, RGBA without padding.
bool importFrame(const Image& frame, WebPPicture& picture) {
  // The sides and `use_argb` have to be set before the import, which allocates the picture's
  // pixels from them. On false the picture may still hold memory, and the caller frees it in
  // either case.
  picture.width = static_cast<int>(frame.width);
  picture.height = static_cast<int>(frame.height);
  picture.use_argb = 1;
  if (frame.model == PixelModel::RGBA && frame.depth == 8) {
    return WebPPictureImportRGBA(&picture, frame.pixels.data(), static_cast<int>(frame.rowBytes()));
  }
  std::vector<uint8_t> rgba = toRGBA8(frame);
  return WebPPictureImportRGBA(&picture, rgba.data(), static_cast<int>(frame.width * 4));
}

}  // namespace

// Gives the frames to libwebp's animation encoder with their start times, closes the last one,
// then assembles the file in memory. `out` is written once at the end, so a failure before that
// leaves it untouched. The image metadata of the frames is not carried over.
Status encodeWebPAnimation(const Animation& animation, FILE* out, int quality, bool lossless) {
  if (animation.width > WEBP_MAX_DIMENSION || animation.height > WEBP_MAX_DIMENSION) {
    return kindError(ErrorKind::kTooLarge, "webp: image is too large for WebP: {} x {} pixels (at most {} x {})",
                     animation.width, animation.height, WEBP_MAX_DIMENSION, WEBP_MAX_DIMENSION);
  }
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) return Error("webp: library version mismatch");
  // Capped before the cast to int. A count of 0 passes through unchanged and means playing for
  // ever in WebP as well.
  options.anim_params.loop_count = static_cast<int>(std::min(animation.loops, kMaxLoops));
  std::unique_ptr<WebPAnimEncoder, AnimEncoderFree> encoder(
      WebPAnimEncoderNew(static_cast<int>(animation.width), static_cast<int>(animation.height), &options));
  if (!encoder) return Error("webp: out of memory");
  WebPConfig config;
  if (!WebPConfigInit(&config)) return Error("webp: library version mismatch");
  config.quality = static_cast<float>(quality);
  if (lossless) {
    config.lossless = 1;
    config.exact = 1;
  }
  config.thread_level = std::thread::hardware_concurrency() > 1 ? 1 : 0;
  // Wider than the int libwebp takes, so that adding a 32-bit delay can't overflow before the
  // check against INT_MAX at the end of each round. That check keeps the casts of later calls in
  // range.
  int64_t timestamp = 0;
  for (size_t i = 0; i < animation.frames.size(); ++i) {
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return Error("webp: library version mismatch");
    if (!importFrame(animation.frames[i], picture)) {
      WebPPictureFree(&picture);
      return Error("webp: out of memory");
    }
    // The encoder wants the time a frame starts, not how long it shows: delays of 100, 500 and 250
    // give starts of 0, 100 and 600. The encoder doesn't need the picture after this call, so it
    // is freed at once.
    const int added = WebPAnimEncoderAdd(encoder.get(), &picture, static_cast<int>(timestamp), &config);
    const WebPEncodingError code = picture.error_code;
    WebPPictureFree(&picture);
    if (!added) return errorf("webp: {}", encodingErrorText(code));
    // A frame with no entry in `delays` counts as 0 ms, so a short list is not read past its end.
    timestamp += i < animation.delays.size() ? animation.delays[i] : 0;
    if (timestamp > INT_MAX) return Error("webp: the animation is too long");
  }
  // The call without a picture ends the animation and sets how long the last frame shows: with
  // starts of 0, 100 and 600 and an end of 850, it gets 250 ms. It must come after every frame and
  // before the assembly.
  if (!WebPAnimEncoderAdd(encoder.get(), nullptr, static_cast<int>(timestamp), nullptr)) {
    return errorf("webp: {}", WebPAnimEncoderGetError(encoder.get()));
  }
  WebPData assembled;
  WebPDataInit(&assembled);
  if (!WebPAnimEncoderAssemble(encoder.get(), &assembled)) return errorf("webp: {}", WebPAnimEncoderGetError(encoder.get()));
  // As in writeWithMetadata, the result is noted first so that the assembled bytes are released
  // before either return.
  const bool written = std::fwrite(assembled.bytes, 1, assembled.size, out) == assembled.size;
  WebPDataClear(&assembled);
  if (!written) return Error("webp: write failed");
  return {};
}

}  // namespace converter
