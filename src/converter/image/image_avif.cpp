// AVIF through libavif: the first frame when reading (and the count of all),
// or every frame of a sequence (aom, in the decoders' child process: libavif
// and aom assert), turned and mirrored as the
// container says; aom when writing, 8-bit 4:2:0 with alpha.
#include "converter/image/avif_library.h"
#include "converter/image/image_child.h"
#include "converter/image/image_codecs.h"
#include "converter/image/image_color.h"
#include "converter/image/image_isobmff.h"
#include "converter/image/image_orientation.h"

#include <algorithm>
#include <memory>
#include <thread>

namespace converter {

namespace {

// readStream's bound.
constexpr size_t kMaxFileSize = size_t{1} << 30;

struct DecoderFree {
  const AvifLibrary* a;
  void operator()(avifDecoder* d) const { a->avifDecoderDestroy(d); }
};
struct EncoderFree {
  const AvifLibrary* a;
  void operator()(avifEncoder* e) const { a->avifEncoderDestroy(e); }
};
struct ImageFree {
  const AvifLibrary* a;
  void operator()(avifImage* i) const { a->avifImageDestroy(i); }
};

Error avifError(const AvifLibrary* a, avifResult result, const avifDiagnostics& diag) {
  if (diag.error[0] != '\0') return errorf("avif: {}: {}", a->avifResultToString(result), diag.error);
  return errorf("avif: {}", a->avifResultToString(result));
}

int threads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u)); }

}  // namespace

// A missing libavif is told here, before a child is started for nothing.
Expected<Image> decodeAVIF(FILE* in) {
  if (Expected<const AvifLibrary*> library = avifLibrary(); !library) return std::move(library).error();
  return decodeInChild("avif", in, kMaxFileSize);
}

namespace {

// libavif's decoder over `data`, parsed, with the picture's stated size
// checked before any frame is decoded.
using Decoder = std::unique_ptr<avifDecoder, DecoderFree>;
Expected<Decoder> parsedDecoder(const AvifLibrary* a, const std::string& data) {
  if (auto stated = statedImageSize(data)) QV_TRY(checkImageSize("avif", stated->first, stated->second));
  Decoder decoder(a->avifDecoderCreate(), DecoderFree{a});
  if (!decoder) return Error("avif: out of memory");
  // aom reports through its return values; dav1d prints what it finds wrong to standard error.
  decoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
  decoder->maxThreads = threads();
  // Sequences of more frames are refused by the library on parsing.
  decoder->imageCountLimit = kMaxImageFrames;
  // The bound below is ours; the library's own would refuse first without naming the size.
  decoder->imageSizeLimit = AVIF_DEFAULT_IMAGE_SIZE_LIMIT;
  decoder->imageDimensionLimit = 0;
  avifResult r = a->avifDecoderSetIOMemory(decoder.get(), reinterpret_cast<const uint8_t*>(data.data()), data.size());
  if (r != AVIF_RESULT_OK) return avifError(a, r, decoder->diag);
  r = a->avifDecoderParse(decoder.get());
  if (r != AVIF_RESULT_OK) return avifError(a, r, decoder->diag);
  QV_TRY(checkImageSize("avif", decoder->image->width, decoder->image->height));
  return decoder;
}

// The decoder's current frame as 8-bit RGB or RGBA (always RGBA when
// `rgba`), in sRGB, turned and mirrored as the container says.
Status frameImage(const AvifLibrary* a, const avifDecoder& decoder, Image& image, bool rgba) {
  const avifImage* frame = decoder.image;
  const bool alpha = rgba || frame->alphaPlane != nullptr;
  QV_TRY(allocateImage(image, "avif", frame->width, frame->height, alpha ? PixelModel::RGBA : PixelModel::RGB, 8));
  avifRGBImage rgb;
  a->avifRGBImageSetDefaults(&rgb, frame);
  rgb.depth = 8;
  rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  rgb.pixels = image.pixels.data();
  rgb.rowBytes = static_cast<uint32_t>(image.rowBytes());
  avifResult r = a->avifImageYUVToRGB(frame, &rgb);
  if (r != AVIF_RESULT_OK) return avifError(a, r, decoder.diag);
  if (frame->icc.size > 0) {
    QV_TRY(convertToSRGB(image, std::string_view(reinterpret_cast<const char*>(frame->icc.data), frame->icc.size)));
  }
  // The container's rotation (anticlockwise) comes before its mirroring.
  if (frame->transformFlags & AVIF_TRANSFORM_IROT) {
    static constexpr int kAnticlockwise[] = {1, 8, 3, 6};
    applyOrientation(image, kAnticlockwise[frame->irot.angle & 3]);
  }
  if (frame->transformFlags & AVIF_TRANSFORM_IMIR) applyOrientation(image, frame->imir.mode == 0 ? 4 : 2);
  return {};
}

}  // namespace

Expected<Image> decodeAVIFInProcess(FILE* in) {
  Expected<const AvifLibrary*> library = avifLibrary();
  if (!library) return std::move(library).error();
  const AvifLibrary* a = *library;
  std::string data;
  QV_TRY(readStream(in, "avif", data, kMaxFileSize));
  Expected<Decoder> decoder = parsedDecoder(a, data);
  if (!decoder) return std::move(decoder).error();
  avifResult r = a->avifDecoderNextImage(decoder->get());
  if (r != AVIF_RESULT_OK) return avifError(a, r, (*decoder)->diag);
  Image image;
  image.format = "avif";
  image.frames = static_cast<uint32_t>(std::clamp((*decoder)->imageCount, 1, int(kMaxImageFrames)));
  QV_TRY(frameImage(a, **decoder, image, false));
  return image;
}

Expected<Animation> decodeAVIFAnimation(FILE* in) {
  if (Expected<const AvifLibrary*> library = avifLibrary(); !library) return std::move(library).error();
  return decodeAnimationInChild("avif", in, kMaxFileSize);
}

Expected<Animation> decodeAVIFAnimationInProcess(FILE* in) {
  Expected<const AvifLibrary*> library = avifLibrary();
  if (!library) return std::move(library).error();
  const AvifLibrary* a = *library;
  std::string data;
  QV_TRY(readStream(in, "avif", data, kMaxFileSize));
  Expected<Decoder> decoder = parsedDecoder(a, data);
  if (!decoder) return std::move(decoder).error();
  avifDecoder& d = **decoder;
  const uint32_t count = static_cast<uint32_t>(std::max(d.imageCount, 1));
  QV_TRY(checkAnimationSize("avif", d.image->width, d.image->height, count));
  Animation animation;
  // libavif of this generation reads no repetition count: a sequence plays for ever.
  animation.loops = 0;
  for (uint32_t i = 0; i < count; ++i) {
    avifResult r = a->avifDecoderNextImage(&d);
    if (r != AVIF_RESULT_OK) return avifError(a, r, d.diag);
    Image frame;
    frame.format = "avif";
    QV_TRY(frameImage(a, d, frame, true));
    if (i == 0) {
      animation.width = frame.width, animation.height = frame.height;
    } else if (frame.width != animation.width || frame.height != animation.height) {
      return errorf("avif: frame {} is {} x {}, the sequence {} x {}", i + 1, frame.width, frame.height,
                    animation.width, animation.height);
    }
    const uint64_t timescale = d.imageTiming.timescale ? d.imageTiming.timescale : 1;
    const uint64_t ms = d.imageTiming.durationInTimescales > UINT64_MAX / 1000
                            ? kMaxFrameDelay
                            : (d.imageTiming.durationInTimescales * 1000 + timescale / 2) / timescale;
    animation.delays.push_back(static_cast<uint32_t>(std::min<uint64_t>(ms, kMaxFrameDelay)));
    animation.frames.push_back(std::move(frame));
  }
  return animation;
}

namespace {

using YUVImage = std::unique_ptr<avifImage, ImageFree>;

// The picture in the encoder's terms: sRGB primaries and transfer, 8-bit
// 4:2:0 in BT.601 (4:4:4 in the identity matrix when lossless), full range.
Expected<YUVImage> yuvOf(const AvifLibrary* a, const Image& image, bool lossless) {
  YUVImage yuv(a->avifImageCreate(image.width, image.height, 8, lossless ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420),
               ImageFree{a});
  if (!yuv) return Error("avif: out of memory");
  yuv->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
  yuv->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
  yuv->matrixCoefficients = lossless ? AVIF_MATRIX_COEFFICIENTS_IDENTITY : AVIF_MATRIX_COEFFICIENTS_BT601;
  yuv->yuvRange = AVIF_RANGE_FULL;
  const bool alpha = !isOpaque(image);
  std::vector<uint8_t> converted;
  avifRGBImage rgb;
  a->avifRGBImageSetDefaults(&rgb, yuv.get());
  rgb.depth = 8;
  if (image.depth == 8 && (image.model == PixelModel::RGB || (image.model == PixelModel::RGBA && alpha))) {
    rgb.format = image.model == PixelModel::RGB ? AVIF_RGB_FORMAT_RGB : AVIF_RGB_FORMAT_RGBA;
    rgb.pixels = const_cast<uint8_t*>(image.pixels.data());
    rgb.rowBytes = static_cast<uint32_t>(image.rowBytes());
  } else {
    converted = toRGBA8(image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.pixels = converted.data();
    rgb.rowBytes = image.width * 4;
    rgb.ignoreAlpha = !alpha;
  }
  avifResult r = a->avifImageRGBToYUV(yuv.get(), &rgb);
  if (r != AVIF_RESULT_OK) return errorf("avif: {}", a->avifResultToString(r));
  return yuv;
}

using Encoder = std::unique_ptr<avifEncoder, EncoderFree>;

// aom at kAVIFSpeed on every core, the quantizers given, alpha lossless.
Expected<Encoder> encoderOf(const AvifLibrary* a, int minQuantizer, int maxQuantizer, bool lossless) {
  Encoder encoder(a->avifEncoderCreate(), EncoderFree{a});
  if (!encoder) return Error("avif: out of memory");
  encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
  encoder->maxThreads = threads();
  encoder->autoTiling = AVIF_TRUE;
  encoder->speed = kAVIFSpeed;
  encoder->minQuantizer = lossless ? AVIF_QUANTIZER_LOSSLESS : minQuantizer;
  encoder->maxQuantizer = lossless ? AVIF_QUANTIZER_LOSSLESS : maxQuantizer;
  encoder->minQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
  encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
  return encoder;
}

Status writeOutput(const AvifLibrary* a, avifRWData& output, FILE* out) {
  const bool written = std::fwrite(output.data, 1, output.size, out) == output.size;
  a->avifRWDataFree(&output);
  if (!written) return Error("avif: write failed");
  return {};
}

}  // namespace

Status encodeAVIF(const Image& image, FILE* out, int minQuantizer, int maxQuantizer, bool lossless) {
  Expected<const AvifLibrary*> library = avifLibrary();
  if (!library) return std::move(library).error();
  const AvifLibrary* a = *library;
  Expected<YUVImage> yuv = yuvOf(a, image, lossless);
  if (!yuv) return std::move(yuv).error();
  // The image's Exif block and XMP packet become the file's Exif and XMP items.
  const std::string& exif = image.metadata.exif;
  const std::string& xmp = image.metadata.xmp;
  if (!exif.empty()) a->avifImageSetMetadataExif(yuv->get(), reinterpret_cast<const uint8_t*>(exif.data()), exif.size());
  if (!xmp.empty()) a->avifImageSetMetadataXMP(yuv->get(), reinterpret_cast<const uint8_t*>(xmp.data()), xmp.size());
  Expected<Encoder> encoder = encoderOf(a, minQuantizer, maxQuantizer, lossless);
  if (!encoder) return std::move(encoder).error();
  avifRWData output = AVIF_DATA_EMPTY;
  avifResult r = a->avifEncoderWrite(encoder->get(), yuv->get(), &output);
  if (r != AVIF_RESULT_OK) return avifError(a, r, (*encoder)->diag);
  return writeOutput(a, output, out);
}

Status encodeAVIFAnimation(const Animation& animation, FILE* out, int minQuantizer, int maxQuantizer, bool lossless) {
  Expected<const AvifLibrary*> library = avifLibrary();
  if (!library) return std::move(library).error();
  const AvifLibrary* a = *library;
  Expected<Encoder> encoder = encoderOf(a, minQuantizer, maxQuantizer, lossless);
  if (!encoder) return std::move(encoder).error();
  (*encoder)->timescale = 1000;
  for (size_t i = 0; i < animation.frames.size(); ++i) {
    Expected<YUVImage> yuv = yuvOf(a, animation.frames[i], lossless);
    if (!yuv) return std::move(yuv).error();
    // A frame of no time still takes one tick: a sample's duration is never 0.
    const uint64_t duration = std::max<uint64_t>(i < animation.delays.size() ? animation.delays[i] : 0, 1);
    avifResult r = a->avifEncoderAddImage(encoder->get(), yuv->get(), duration, AVIF_ADD_IMAGE_FLAG_NONE);
    if (r != AVIF_RESULT_OK) return avifError(a, r, (*encoder)->diag);
  }
  avifRWData output = AVIF_DATA_EMPTY;
  avifResult r = a->avifEncoderFinish(encoder->get(), &output);
  if (r != AVIF_RESULT_OK) return avifError(a, r, (*encoder)->diag);
  return writeOutput(a, output, out);
}

}  // namespace converter
