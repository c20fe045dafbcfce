// libavif, opened on first use (dynlib): the functions the AVIF decoder and
// encoder call, under their own names. Errors: "AVIF support needs libavif15
// (apt install libavif15)".
#pragma once

#include "base/error.h"

#include <avif/avif.h>

namespace converter {

#define QV_AVIF_FUNCTIONS(X)                                                                                  \
  X(avifDecoderCreate) X(avifDecoderDestroy) X(avifDecoderSetIOMemory) X(avifDecoderParse)                     \
  X(avifDecoderNextImage) X(avifEncoderCreate) X(avifEncoderDestroy) X(avifEncoderWrite) X(avifEncoderAddImage) X(avifEncoderFinish) X(avifImageCreate)   \
  X(avifImageDestroy) X(avifImageRGBToYUV) X(avifImageYUVToRGB) X(avifRGBImageSetDefaults) X(avifRWDataFree) X(avifImageSetMetadataExif) X(avifImageSetMetadataXMP) \
  X(avifResultToString)

struct AvifLibrary {
#define QV_AVIF_SLOT(name) decltype(&::name) name = nullptr;
  QV_AVIF_FUNCTIONS(QV_AVIF_SLOT)
#undef QV_AVIF_SLOT
};

// libavif's functions, the library opened and looked up on the first call.
Expected<const AvifLibrary*> avifLibrary();

}  // namespace converter
