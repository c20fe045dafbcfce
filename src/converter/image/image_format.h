// The image formats as one table: for each, the names it goes by (as an
// extension and as a target), how its content is recognised, its decoder and
// its encoder. Every other list of image formats is read off this table.
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"
#include "converter/conversion/format_rows.h"
#include "converter/image/image_animation.h"
#include "converter/image/image_raster.h"

#include <array>
#include <cstdio>
#include <span>
#include <string_view>

namespace converter {

struct ImageFormat {
  // The format's name ("jpeg"), as decoders report it in Image::format.
  std::string_view name;
  // The extensions and target names it answers to, in lower case.
  std::array<std::string_view, 2> names;
  // True when the file's first bytes (at most 16 given) announce the format.
  bool (*matches)(std::string_view head);
  Expected<Image> (*decode)(FILE* in);
  // Writes the whole file to `out`, which is open for reading and writing; null when nothing can be written.
  Status (*encode)(const Image& image, FILE* out, const Settings& settings);
  // The decoder is also tried when the content matched no format, or its
  // decoder failed, and the input's extension names this format.
  bool byExtension;
  // The settings its writer takes (kSettingNames), besides --strip, which
  // every image target takes.
  AcceptedSettings settings;
  // For formats that animate: every frame of an input, and an animated output.
  Expected<Animation> (*decodeAnimation)(FILE* in) = nullptr;
  Status (*encodeAnimation)(const Animation& animation, FILE* out, const Settings& settings) = nullptr;
  // A video target: the frames of an animated source go to ffmpeg (writeVideo).
  bool video = false;
};

std::span<const ImageFormat> imageFormats();

// The row whose content test matches `head`, or null.
const ImageFormat* formatByContent(std::string_view head);
// The row a lower-case extension or target names ("tif", "jpg"), or null.
const ImageFormat* formatByName(std::string_view name);

}  // namespace converter
