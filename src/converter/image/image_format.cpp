#include "converter/image/image_format.h"

#include "converter/image/image_codecs.h"

namespace converter {

namespace {

bool at(std::string_view head, size_t pos, std::string_view magic) {
  return head.size() >= pos + magic.size() && head.substr(pos, magic.size()) == magic;
}

bool isPNG(std::string_view h) { return at(h, 0, "\x89PNG\r\n\x1a\n"); }
bool isJPEG(std::string_view h) { return at(h, 0, "\xff\xd8"); }
bool isGIF(std::string_view h) { return at(h, 0, "GIF87a") || at(h, 0, "GIF89a"); }
bool isBMP(std::string_view h) { return at(h, 0, "BM") && at(h, 6, std::string_view("\0\0\0\0", 4)); }
bool isTIFF(std::string_view h) { return at(h, 0, std::string_view("II*\0", 4)) || at(h, 0, std::string_view("MM\0*", 4)); }
bool isWebP(std::string_view h) { return at(h, 0, "RIFF") && at(h, 8, "WEBPVP8"); }
bool never(std::string_view) { return false; }

Status encodeJPEG92(const Image& image, FILE* out) { return encodeJPEG(image, out, 92); }

const ImageFormat kFormats[] = {
    {"png", {"png", ""}, isPNG, decodePNG, encodePNG, false},
    {"jpeg", {"jpg", "jpeg"}, isJPEG, decodeJPEG, encodeJPEG92, false},
    {"gif", {"gif", ""}, isGIF, decodeGIF, encodeGIF, false},
    {"bmp", {"bmp", ""}, isBMP, decodeBMP, encodeBMP, true},
    {"tiff", {"tif", "tiff"}, isTIFF, decodeTIFF, encodeTIFF, true},
    {"webp", {"webp", ""}, isWebP, decodeWebP, nullptr, true},
    {"avif", {"avif", ""}, never, nullptr, nullptr, false},
    {"ico", {"ico", ""}, never, nullptr, nullptr, false},
};

}  // namespace

std::span<const ImageFormat> imageFormats() { return kFormats; }

const ImageFormat* formatByContent(std::string_view head) {
  for (const ImageFormat& f : kFormats) {
    if (f.matches(head)) return &f;
  }
  return nullptr;
}

const ImageFormat* formatByName(std::string_view name) {
  if (name.empty()) return nullptr;
  for (const ImageFormat& f : kFormats) {
    if (f.names[0] == name || f.names[1] == name) return &f;
  }
  return nullptr;
}

std::string_view recognizeImageFormat(std::string_view head) {
  const ImageFormat* f = formatByContent(head);
  return f ? f->name : std::string_view();
}

}  // namespace converter
