/*
 * Recognises an image from its first bytes and answers which conversions and settings are
 * possible, all by walking kFormats. The content tests and encoder adapters share common
 * signatures so that rows can point to them. A content lookup returns the first row whose test
 * passes, so row order decides where tests overlap; a name lookup compares both of a row's names.
 * The family functions then weigh the source row against the target row, reading what each can do
 * largely from which function pointers are null. The table is constant and static, so pointers and
 * views into it stay valid.
 */
#include "converter/image/image_format.h"

#include "base/endian.h"
#include "converter/image/image.h"
#include "converter/image/image_codecs.h"

#include <algorithm>
#include <initializer_list>

namespace converter {

namespace {

bool at(std::string_view head, size_t pos, std::string_view magic) {
  // The size test comes first because substr throws when pos lies past the end; a head too short
  // for the magic is simply no match.
  return head.size() >= pos + magic.size() && head.substr(pos, magic.size()) == magic;
}

bool isPNG(std::string_view h) { return at(h, 0, "\x89PNG\r\n\x1a\n"); }
bool isJPEG(std::string_view h) { return at(h, 0, "\xff\xd8"); }
bool isGIF(std::string_view h) { return at(h, 0, "GIF87a") || at(h, 0, "GIF89a"); }
// The zero bytes at offset 6 are reserved header fields; asking for them keeps most text that
// begins with BM from matching. The length is spelled out because a string_view made from a bare
// literal stops at its first zero byte, which here would leave nothing to compare.
bool isBMP(std::string_view h) { return at(h, 0, "BM") && at(h, 6, std::string_view("\0\0\0\0", 4)); }
bool isTIFF(std::string_view h) { return at(h, 0, std::string_view("II*\0", 4)) || at(h, 0, std::string_view("MM\0*", 4)); }
// Stopping after VP8 lets the chunk names "VP8 ", "VP8L" and "VP8X" all match; bytes 4 to 7 hold
// the RIFF size and are passed over.
bool isWebP(std::string_view h) { return at(h, 0, "RIFF") && at(h, 8, "WEBPVP8"); }
bool isPSD(std::string_view h) { return at(h, 0, std::string_view("8BPS\0\1", 6)); }
// Fills the test slot of target-only rows, so formatByContent can call each row's test without a
// null check.
bool isNeverRead(std::string_view) { return false; }

// An icon (type 1) or cursor (type 2) directory with at least one entry whose reserved byte is zero.
bool isIconDirectory(std::string_view h, char type) {
  if (!at(h, 0, std::string_view("\0\0", 2)) || h.size() < 6 + 16 || h[2] != type || h[3] != 0) return false;
  // The count is a little-endian 16-bit number, so either byte may carry it: 256 entries are
  // stored as 0 and 1 and still pass.
  return (h[4] != 0 || h[5] != 0) && h[6 + 3] == 0;
}
bool isICO(std::string_view h) { return isIconDirectory(h, 1); }
bool isCUR(std::string_view h) { return isIconDirectory(h, 2); }

// The brands of an ISO base media file's leading "ftyp" box: major, then compatible.
bool hasBrand(std::string_view h, std::initializer_list<std::string_view> brands, bool compatibleToo) {
  if (!at(h, 4, "ftyp") || h.size() < 12) return false;
  const uint32_t size = endian::be32(h.data());
  // Brands are read only as far as both the box and the given bytes reach. A declared size of 0 or
  // 1 leaves no room for a brand at 8, so nothing matches.
  const size_t end = std::min<size_t>(h.size(), size);
  // The major brand is at 8, the minor version at 12 is skipped, and compatible brands follow
  // every 4 bytes from 16. With a size of 24 and as many bytes given, i takes the values 8, 16 and
  // 20.
  for (size_t i = 8; i + 4 <= end; i += i == 8 ? 8 : 4) {
    for (std::string_view b : brands) {
      if (h.substr(i, 4) == b) return true;
    }
    if (!compatibleToo) break;
  }
  return false;
}

bool isAVIF(std::string_view h) {
  // A general major brand counts as AVIF only when avif or avis is among the brands and neither
  // heic nor heix is. Major mif1 with compatible avif matches; add heic and it is left to isHEIF.
  return hasBrand(h, {"avif", "avis"}, false) ||
         (hasBrand(h, {"mif1", "msf1", "miaf"}, false) && !hasBrand(h, {"heic", "heix"}, true) &&
          hasBrand(h, {"avif", "avis"}, true));
}

bool isHEIF(std::string_view h) {
  // isAVIF accepts some files with major mif1 or msf1 too, so the avif row has to stay ahead of
  // heif in kFormats.
  return hasBrand(h, {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1"}, false);
}

// Text whose first element, past an XML declaration, comments and a doctype
// (with its internal subset), is <svg>, within the bytes given.
bool isSVG(std::string_view h) {
  if (h.starts_with("\xef\xbb\xbf")) h.remove_prefix(3);
  // Each round drops one leading construct through its terminator, so the loop keeps moving
  // forward; a terminator not found in the bytes given means no match.
  for (;;) {
    const size_t first = h.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return false;
    h.remove_prefix(first);
    std::string_view end;
    if (h.starts_with("<?")) {
      end = "?>";
    } else if (h.starts_with("<!--")) {
      end = "-->";
    } else if (h.starts_with("<!DOCTYPE")) {
      const size_t bracket = h.find_first_of("[>");
      // Declarations in an internal subset have a '>' of their own, so the first one would end the
      // doctype too early; a '[' met before any '>' moves the end to "]>".
      end = bracket != std::string_view::npos && h[bracket] == '[' ? "]>" : ">";
    } else {
      // The character after the name must end it, so that <svgfoo> is not taken for <svg>.
      return h.starts_with("<svg") && h.size() > 4 && std::string_view(" \t\r\n>/").find(h[4]) != std::string_view::npos;
    }
    const size_t at = h.find(end);
    if (at == std::string_view::npos) return false;
    h.remove_prefix(at + end.size());
  }
}

// The writers as the table calls them: the settings a format takes turned
// into its encoder's own terms (the quality table of the README).
Status encodeJPEGRow(const Image& image, FILE* out, const Settings& s) {
  return encodeJPEG(image, out, s.quality.value_or(kJPEGQuality));
}
Status encodeWebPRow(const Image& image, FILE* out, const Settings& s) {
  return encodeWebP(image, out, s.quality.value_or(90), s.lossless.value_or(false));
}
Status encodeAVIFRow(const Image& image, FILE* out, const Settings& s) {
  if (!s.quality) return encodeAVIF(image, out, kAVIFMinQuantizer, kAVIFMaxQuantizer, s.lossless.value_or(false));
  const AVIFQuantizers q = avifQuantizersFor(*s.quality);
  return encodeAVIF(image, out, q.min, q.max, s.lossless.value_or(false));
}
// Without --quality or --lossless, an animation of palettes' colours (a
// GIF's) is written losslessly, which for such frames is both smaller than
// lossy at 90 and exact.
Status encodeWebPAnimationRow(const Animation& animation, FILE* out, const Settings& s) {
  // An explicit lossless setting wins, even when false, and a quality alone means lossy. A GIF
  // whose colours fit palettes goes out with 90 and true when neither is set, but with 80 and
  // false under quality 80.
  const bool lossless = s.lossless ? *s.lossless : !s.quality && fitsPalettes(animation);
  return encodeWebPAnimation(animation, out, s.quality.value_or(90), lossless);
}
Status encodeAVIFAnimationRow(const Animation& animation, FILE* out, const Settings& s) {
  if (!s.quality) return encodeAVIFAnimation(animation, out, kAVIFMinQuantizer, kAVIFMaxQuantizer, s.lossless.value_or(false));
  const AVIFQuantizers q = avifQuantizersFor(*s.quality);
  return encodeAVIFAnimation(animation, out, q.min, q.max, s.lossless.value_or(false));
}
Status encodeGIFAnimationRow(const Animation& animation, FILE* out, const Settings&) {
  return encodeGIFAnimation(animation, out);
}
template <Status (*encode)(const Image&, FILE*)>
Status plain(const Image& image, FILE* out, const Settings&) {
  return encode(image, out);
}

constexpr std::string_view kQualityAndLossless[] = {"quality", "lossless"};
constexpr std::string_view kQuality[] = {"quality"};
constexpr std::string_view kPageSize[] = {"page-size"};

// Rows are filled by position; members left off the end keep their defaults, null animation
// functions and no video. An empty second name pads a format that has only one.
const ImageFormat kFormats[] = {
    {"png", {"png", ""}, isPNG, decodePNG, plain<encodePNG>, false, {}},
    {"jpeg", {"jpg", "jpeg"}, isJPEG, decodeJPEG, encodeJPEGRow, false, kQuality},
    {"gif", {"gif", ""}, isGIF, decodeGIF, plain<encodeGIF>, false, {}, decodeGIFAnimation,
     encodeGIFAnimationRow},
    {"bmp", {"bmp", ""}, isBMP, decodeBMP, plain<encodeBMP>, true, {}},
    {"tiff", {"tif", "tiff"}, isTIFF, decodeTIFF, plain<encodeTIFF>, true, {}},
    {"webp", {"webp", ""}, isWebP, decodeWebP, encodeWebPRow, true, kQualityAndLossless, decodeWebPAnimation,
     encodeWebPAnimationRow},
    {"avif", {"avif", ""}, isAVIF, decodeAVIF, encodeAVIFRow, true, kQualityAndLossless, decodeAVIFAnimation,
     encodeAVIFAnimationRow},
    {"heif", {"heic", "heif"}, isHEIF, decodeHEIF, nullptr, true, {}},
    {"ico", {"ico", ""}, isICO, decodeICO, plain<encodeICO>, true, {}},
    {"cur", {"cur", ""}, isCUR, decodeICO, nullptr, true, {}},
    {"psd", {"psd", ""}, isPSD, decodePSD, nullptr, true, {}},
    {"svg", {"svg", ""}, isSVG, decodeSVG, nullptr, true, {}},
    // A target only: PDF files are documents.
    {"pdf", {"pdf", ""}, isNeverRead, nullptr, encodePDF, false, kPageSize},
    // Targets only: an animation made a video by ffmpeg, as the video family writes it.
    {"mp4", {"mp4", ""}, isNeverRead, nullptr, nullptr, false, kQuality, nullptr, nullptr, true},
    {"webm", {"webm", ""}, isNeverRead, nullptr, nullptr, false, kQuality, nullptr, nullptr, true},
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
  // Without this an empty name would equal the padding in a second slot and pick png, the first
  // row that has it.
  if (name.empty()) return nullptr;
  for (const ImageFormat& f : kFormats) {
    if (f.names[0] == name || f.names[1] == name) return &f;
  }
  return nullptr;
}

FamilyFormats imageFamilyFormats() {
  FamilyFormats formats;
  for (const ImageFormat& f : kFormats) {
    std::vector<std::string_view> names;
    for (std::string_view name : f.names)
      if (!name.empty()) names.push_back(name);
    // A cursor is read when an .ico file holds one: by content only.
    if (f.decode && f.name != "cur") formats.readers.push_back(names);
    if (f.encode || f.video) formats.writers.push_back(names);
  }
  // Looks the rows up anew on each call and captures nothing, so it can outlive this function.
  // From gif to mp4 passes because GIF has an animation decoder; png to mp4 does not, and heic
  // fails as a target for want of an encoder.
  formats.resolves = [](std::string_view ext, std::string_view target) {
    const ImageFormat* from = formatByName(ext);
    const ImageFormat* to = formatByName(target);
    return from && from->decode && to && (to->encode || (to->video && from->decodeAnimation));
  };
  formats.accepts = [](std::string_view ext, std::string_view target, std::string_view setting) {
    const ImageFormat* to = formatByName(target);
    if (!to) return false;
    // Pages and frames are chosen of the formats that hold several.
    if (setting == "pages") {
      // Judged by the source, unlike the other settings: gif, webp, avif and tiff inputs pass,
      // whichever known target is named.
      const ImageFormat* from = formatByName(ext);
      return from && (from->decodeAnimation || from->name == "tiff");
    }
    // No row lists these two, so they must be let through before the lookup below would refuse
    // them.
    if (setting == "strip" || setting == "resize") return true;
    for (std::string_view name : to->settings)
      if (name == setting) return true;
    return false;
  };
  return formats;
}

// Decides from the names alone: gif to png or tiff to jpg may need a file for each picture, gif to
// webp does not because webp animates. The exclusions mirror animates and holdsPages in
// image_frames.cpp, so a new target that holds pages has to be added in both places.
bool writesFilePerPicture(std::string_view ext, std::string_view target) {
  const ImageFormat* from = formatByName(ext);
  const ImageFormat* to = formatByName(target);
  const bool several = from && (from->decodeAnimation || from->name == "tiff");
  return several && to && to->encode && !to->encodeAnimation && to->name != "tiff" && to->name != "pdf" && !to->video;
}

std::string_view imageExtensionByContent(std::string_view head) {
  const ImageFormat* f = formatByContent(head);
  // Gives the row's first name, such as jpg, where recognizeImageFormat gives jpeg; both return an
  // empty view when nothing matches.
  return f ? f->names[0] : std::string_view();
}

std::string_view recognizeImageFormat(std::string_view head) {
  const ImageFormat* f = formatByContent(head);
  return f ? f->name : std::string_view();
}

}  // namespace converter
