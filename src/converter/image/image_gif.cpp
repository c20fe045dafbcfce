// GIF through giflib: the first frame when reading (and the count of all of
// them), one frame when writing.
#include "converter/image/image_animation.h"
#include "converter/image/image_codecs.h"
#include "converter/image/image_palette.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace converter {

namespace {

// Reads and writes GIF through giflib over FILE streams the caller opens. A still read walks the
// records to the first image, decodes it into a palette image and then counts the frames after it;
// an animated read makes two passes, one to count and bound the frames, one to draw them on a
// shared canvas that is copied out after each frame. Both writers map pixels to at most 256
// colours with one transparent index, then emit screen, extensions, image descriptor and rows in
// that order. Every giflib failure is turned into a "gif: ..." error.
Error gifError(int code) {
  const char* text = GifErrorString(code);
  return errorf("gif: {}", text ? text : "unknown error");
}

// The FILE travels as giflib's user data, set by DGifOpen. A count below `size` is how giflib
// learns that the data has ended or the read failed.
int readFromFile(GifFileType* gif, GifByteType* buffer, int size) {
  return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(size), static_cast<FILE*>(gif->UserData)));
}

// The encoders neither flush nor close the stream, so bytes can still sit in stdio's buffer when
// they return success; that part belongs to the caller.
int writeToFile(GifFileType* gif, const GifByteType* buffer, int size) {
  return static_cast<int>(std::fwrite(buffer, 1, static_cast<size_t>(size), static_cast<FILE*>(gif->UserData)));
}

// Closes the giflib handle on each way out of a decoder, early error returns included. The FILE
// itself stays open, because giflib was given a read function and not the file.
struct Decoder {
  GifFileType* gif = nullptr;
  ~Decoder() {
    int err = 0;
    if (gif) DGifCloseFile(gif, &err);
  }
};

// Decodes the frame whose descriptor DGifGetImageDesc has just read. The frame's own colour table
// wins over the file's. All rows are consumed here, which leaves the reader at the next record for
// countFrames.
Status readFrame(GifFileType* gif, int transparent, Image& image) {
  const GifImageDesc& desc = gif->Image;
  const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!colours || colours->ColorCount <= 0) return errorf("gif: no color table");
  if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) return errorf("gif: bad frame bounds");
  // A frame reaching past the screen enlarges the picture instead of being cut: a screen 10 wide
  // with a frame at Left 4 and Width 8 gives 12. The row copies below rely on this to stay inside
  // the image.
  const uint64_t width = std::max<uint64_t>(uint64_t(gif->SWidth), uint64_t(desc.Left) + uint64_t(desc.Width));
  const uint64_t height = std::max<uint64_t>(uint64_t(gif->SHeight), uint64_t(desc.Top) + uint64_t(desc.Height));
  QV_TRY(checkImageSize("gif", width, height));
  QV_TRY(allocateImage(image, "gif", width, height, PixelModel::Palette, 8));
  image.palette.resize(static_cast<size_t>(colours->ColorCount));
  for (int i = 0; i < colours->ColorCount; ++i) {
    image.palette[i] = {colours->Colors[i].Red, colours->Colors[i].Green, colours->Colors[i].Blue, 255};
  }
  const int count = colours->ColorCount;
  // A transparent index outside the table is ignored here and in the choice of background, so the
  // palette is never indexed past its end.
  if (transparent >= 0 && transparent < count) image.palette[transparent].a = 0;
  // What the frame does not cover.
  int background = transparent >= 0 && transparent < count ? transparent : (gif->SBackGroundColor < count ? gif->SBackGroundColor : 0);
  std::fill(image.pixels.begin(), image.pixels.end(), static_cast<uint8_t>(background));

  std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
  auto readLine = [&](int y) -> Status {
    if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK) return gifError(gif->Error);
    // The data can hold values that the table has no entry for. Refusing them keeps every stored
    // pixel a valid palette index.
    for (GifPixelType p : line) {
      if (p >= count) return errorf("gif: invalid pixel value");
    }
    std::memcpy(image.row(static_cast<uint32_t>(desc.Top + y)) + desc.Left, line.data(), line.size());
    return {};
  };
  if (desc.Interlace) {
    // Interlaced rows arrive in four passes. With a height of 10 the order is 0, 8, then 4, then
    // 2, 6, then 1, 3, 5, 7, 9, so each row is filled once.
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kStart[pass]; y < desc.Height; y += kStep[pass]) QV_TRY(readLine(y));
    }
  } else {
    for (int y = 0; y < desc.Height; ++y) QV_TRY(readLine(y));
  }
  return {};
}

// Counts the frames after the one just read by their descriptors, their
// data skipped undecoded; a file that breaks off ends the count where it
// breaks, as a decoder of the first frame alone would not notice it.
Status countFrames(GifFileType* gif, uint32_t& frames) {
  // `frames` is added to, not set: decodeGIF passes the image's own count and decodeGIFAnimation a
  // zero. Exceeding kMaxImageFrames is the one error; any other trouble ends the count with
  // success.
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) != GIF_OK || type == TERMINATE_RECORD_TYPE) return {};
    GifByteType* block = nullptr;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK) return {};
      while (block) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return {};
      }
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) != GIF_OK) return {};
      // The frame is counted before its data is skipped, so one whose data breaks off is still
      // included.
      if (++frames > kMaxImageFrames) return errorf("gif: more than {} frames", kMaxImageFrames);
      int codeSize = 0;
      if (DGifGetCode(gif, &codeSize, &block) != GIF_OK) return {};
      // The compressed sub-blocks must be drained to the null that ends them, or the next record
      // type would be read from the middle of the pixel data.
      while (block) {
        if (DGifGetCodeNext(gif, &block) != GIF_OK) return {};
      }
    } else {
      return {};
    }
  }
}

}  // namespace

// Only extensions ahead of the first image affect the result, through the transparent index. Up to
// the end of that image a read failure is an error; after it, a failure merely shortens the count.
Expected<Image> decodeGIF(FILE* in) {
  int err = 0;
  Decoder d;
  d.gif = DGifOpen(in, readFromFile, &err);
  if (!d.gif) return gifError(err);
  // Refuses an oversized screen before any record is read. A zero side is raised to 1 to pass,
  // since the frame may still give the picture its size; readFrame checks the final dimensions.
  QV_TRY(checkImageSize("gif", std::max(d.gif->SWidth, 1), std::max(d.gif->SHeight, 1)));
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(d.gif, &type) != GIF_OK) return gifError(d.gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return errorf("gif: no image in the file");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(d.gif, &code, &ext) != GIF_OK) return gifError(d.gif->Error);
      // An extension block starts with its length byte, so the four control bytes begin at ext +
      // 1.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (ext) {
        if (DGifGetExtensionNext(d.gif, &ext) != GIF_OK) return gifError(d.gif->Error);
      }
      continue;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(d.gif) != GIF_OK) return gifError(d.gif->Error);
      Image image;
      image.format = "gif";
      QV_TRY(readFrame(d.gif, transparent, image));
      QV_TRY(countFrames(d.gif, image.frames));
      return image;
    }
  }
}

namespace {

// The loop count of a NETSCAPE2.0 application block, whose first sub-block `ext` holds its name.
std::optional<uint32_t> loopCount(GifFileType* gif, GifByteType*& ext) {
  std::optional<uint32_t> loops;
  // `ext` is moved on to the next sub-block for the caller, whose own loop then drains whatever is
  // left of the extension.
  const bool netscape = ext && ext[0] == 11 && std::memcmp(ext + 1, "NETSCAPE2.0", 11) == 0;
  if (DGifGetExtensionNext(gif, &ext) != GIF_OK) return std::nullopt;
  // The second sub-block is a length, the id 1 and a 16-bit number, low byte first: 3, 1, 4, 0
  // means 4 repeats.
  if (netscape && ext && ext[0] >= 3 && ext[1] == 1) loops = uint32_t(ext[2]) | uint32_t(ext[3]) << 8;
  return loops;
}

}  // namespace

// Each returned frame is a full RGBA canvas with the earlier frames already composed into it, so
// callers can pick or drop frames freely. The stream must be seekable and hold the GIF from its
// start, because it is read twice.
Expected<Animation> decodeGIFAnimation(FILE* in) {
  int err = 0;
  // First the frames are counted, so that the whole is bounded before any is decoded.
  uint32_t count = 0;
  {
    Decoder d;
    d.gif = DGifOpen(in, readFromFile, &err);
    if (!d.gif) return gifError(err);
    QV_TRY(countFrames(d.gif, count));
  }
  // The first pass usually runs to the end of the data. Position and error flags are both reset so
  // that the second decoder starts at the header with a usable stream.
  std::fseek(in, 0, SEEK_SET);
  std::clearerr(in);
  Decoder d;
  d.gif = DGifOpen(in, readFromFile, &err);
  if (!d.gif) return gifError(err);
  Animation animation;
  animation.loops = 1;  // without a NETSCAPE2.0 block, a GIF plays once
  // A control block governs only the next image, so its values are kept here until that image is
  // drawn and are then reset to these defaults.
  GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  std::vector<uint8_t> canvas, saved;
  // The previous frame's area and what becomes of it.
  int lastDisposal = DISPOSAL_UNSPECIFIED;
  int lastLeft = 0, lastTop = 0, lastRight = 0, lastBottom = 0;
  std::vector<GifPixelType> indices;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(d.gif, &type) != GIF_OK) {
      if (animation.frames.empty()) return gifError(d.gif->Error);
      break;  // the frames before the break are kept, as a viewer shows them
    }
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(d.gif, &code, &ext) != GIF_OK) return gifError(d.gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) != GIF_OK) gcb = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
      } else if (code == APPLICATION_EXT_FUNC_CODE) {
        // The block counts the repeats after the first play; 0 repeats for ever.
        if (std::optional<uint32_t> repeats = loopCount(d.gif, ext)) {
          // A stored 4 becomes 5 plays, subject to the cap; encodeGIFAnimation does the reverse.
          animation.loops = *repeats == 0 ? 0 : std::min(*repeats + 1, kMaxLoops);
        }
      }
      while (ext) {
        if (DGifGetExtensionNext(d.gif, &ext) != GIF_OK) return gifError(d.gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) break;
    if (DGifGetImageDesc(d.gif) != GIF_OK) {
      if (animation.frames.empty()) return gifError(d.gif->Error);
      break;
    }
    const GifImageDesc& desc = d.gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) return errorf("gif: bad frame bounds");
    if (animation.frames.empty()) {
      // The canvas is the screen, grown to the first frame as a still decode does.
      animation.width = uint32_t(std::max<uint64_t>(uint64_t(d.gif->SWidth), uint64_t(desc.Left) + uint64_t(desc.Width)));
      animation.height = uint32_t(std::max<uint64_t>(uint64_t(d.gif->SHeight), uint64_t(desc.Top) + uint64_t(desc.Height)));
      // The count from the first pass lets the memory of all frames be judged here, before the
      // canvas is allocated.
      QV_TRY(checkAnimationSize("gif", animation.width, animation.height, count));
      canvas.assign(size_t{animation.width} * animation.height * 4, 0);
    }
    // Never keeps more frames than the size check allowed for.
    if (animation.frames.size() >= count) break;
    const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : d.gif->SColorMap;
    if (!colours || colours->ColorCount <= 0) return errorf("gif: no color table");
    // A later frame may be larger than the canvas. It is clipped when drawn, but its indices are
    // buffered whole, so its own size needs a check too.
    QV_TRY(checkImageSize("gif", uint64_t(desc.Width), uint64_t(desc.Height)));
    indices.assign(size_t(desc.Width) * size_t(desc.Height), 0);
    // Rows go into `indices` and not onto the canvas, so a frame that breaks off midway can be
    // dropped without leaving half a picture behind.
    auto readLine = [&](int y) -> Status {
      if (DGifGetLine(d.gif, indices.data() + size_t(y) * size_t(desc.Width), desc.Width) != GIF_OK) return gifError(d.gif->Error);
      return {};
    };
    Status read;
    if (desc.Interlace) {
      static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4 && read; ++pass) {
        for (int y = kStart[pass]; y < desc.Height && read; y += kStep[pass]) read = readLine(y);
      }
    } else {
      for (int y = 0; y < desc.Height && read; ++y) read = readLine(y);
    }
    if (!read) {
      if (animation.frames.empty()) return std::move(read).error();
      break;
    }
    // What the previous frame leaves behind.
    const uint32_t w = animation.width;
    // The previous frame's disposal waits until now because its canvas had to be copied out first.
    // The order is fixed: dispose of the old frame, save if this one asks for it, then draw.
    if (lastDisposal == DISPOSE_BACKGROUND) {
      for (int y = lastTop; y < lastBottom; ++y) std::memset(canvas.data() + (size_t(y) * w + size_t(lastLeft)) * 4, 0, size_t(lastRight - lastLeft) * 4);
    } else if (lastDisposal == DISPOSE_PREVIOUS && !saved.empty()) {
      canvas = saved;
    }
    // Taken before drawing, so it holds what this frame is about to cover. If frame 1 is red and
    // frame 2 draws blue with this mode, frame 3 starts from red again.
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
    // Clips to the canvas: at Left 15 and Width 10 on a canvas 20 wide, `right` is 20 and five
    // pixels a row are drawn, while `from` still steps a full Width between rows.
    const int right = int(std::min<int64_t>(int64_t(desc.Left) + desc.Width, w));
    const int bottom = int(std::min<int64_t>(int64_t(desc.Top) + desc.Height, animation.height));
    for (int y = desc.Top; y < bottom; ++y) {
      const GifPixelType* from = indices.data() + size_t(y - desc.Top) * size_t(desc.Width);
      uint8_t* to = canvas.data() + (size_t(y) * w + size_t(desc.Left)) * 4;
      for (int x = desc.Left; x < right; ++x, ++from, to += 4) {
        const int p = *from;
        if (p >= colours->ColorCount) return errorf("gif: invalid pixel value");
        // A transparent pixel leaves what the canvas already shows. Without a transparent colour
        // the index is -1, which no pixel equals.
        if (p == gcb.TransparentColor) continue;
        to[0] = colours->Colors[p].Red, to[1] = colours->Colors[p].Green, to[2] = colours->Colors[p].Blue, to[3] = 255;
      }
    }
    Image frame;
    frame.format = "gif";
    frame.model = PixelModel::RGBA;
    frame.width = animation.width;
    frame.height = animation.height;
    frame.pixels = canvas;
    animation.frames.push_back(std::move(frame));
    // GIF counts in hundredths of a second, so 12 becomes 120 ms.
    animation.delays.push_back(std::min<uint32_t>(uint32_t(std::max(gcb.DelayTime, 0)) * 10, kMaxFrameDelay));
    lastDisposal = gcb.DisposalMode;
    // The area is clamped so that the clearing above stays in bounds. A frame at Left 50 on a
    // canvas 40 wide gives 40 for both left and right, an empty area.
    lastLeft = std::min<int>(desc.Left, int(w)), lastTop = std::min<int>(desc.Top, int(animation.height));
    lastRight = std::max(right, lastLeft), lastBottom = std::max(bottom, lastTop);
    gcb = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  }
  if (animation.frames.empty()) return errorf("gif: no image in the file");
  return animation;
}

// Writes one picture with a single global colour table. A palette image of 1 to 256 colours keeps
// its palette; anything else is first reduced by ditherToPlan9.
Status encodeGIF(const Image& image, FILE* out) {
  if (image.width > 0xffff || image.height > 0xffff) {
    return errorf("gif: {} x {} pixels is more than GIF can hold", image.width, image.height);
  }
  Image reduced;
  const Image* src = &image;
  if (image.model != PixelModel::Palette || image.palette.empty() || image.palette.size() > 256) {
    reduced = ditherToPlan9(image);
    src = &reduced;
  }
  // giflib makes colour maps only in powers of two, so the size is rounded up: 5 colours need 3
  // bits and a map of 8, the spare entries staying black.
  int bits = 1;
  while ((size_t{1} << bits) < src->palette.size()) ++bits;
  ColorMapObject* colours = GifMakeMapObject(1 << bits, nullptr);
  if (!colours) return errorf("gif: out of memory");
  // Entries below half opacity all become the first of them, the transparent index.
  int transparent = -1;
  for (size_t i = 0; i < src->palette.size(); ++i) {
    colours->Colors[i] = {src->palette[i].r, src->palette[i].g, src->palette[i].b};
    if (transparent < 0 && src->palette[i].a < 128) transparent = static_cast<int>(i);
  }
  if (transparent >= 0 && src == &image) {
    bool merge = false;
    // GIF has one transparent index per frame. The image is copied and remapped only when a second
    // such entry exists: with entries 2 and 5 both transparent, pixels of 5 become 2.
    for (size_t i = size_t(transparent) + 1; i < src->palette.size(); ++i) merge = merge || src->palette[i].a < 128;
    if (merge) {
      reduced = image;
      for (uint8_t& p : reduced.pixels) {
        if (p < reduced.palette.size() && reduced.palette[p].a < 128) p = static_cast<uint8_t>(transparent);
      }
      src = &reduced;
    }
  }
  int err = 0;
  GifFileType* gif = EGifOpen(out, writeToFile, &err);
  if (!gif) {
    GifFreeMapObject(colours);
    return gifError(err);
  }
  auto fail = [&](int code) {
    int ignored = 0;
    EGifCloseFile(gif, &ignored);
    GifFreeMapObject(colours);
    return gifError(code);
  };
  // Must come before the screen descriptor, which writes the version into the header. The control
  // extension used for transparency belongs to GIF89a.
  EGifSetGifVersion(gif, transparent >= 0);
  if (EGifPutScreenDesc(gif, static_cast<int>(src->width), static_cast<int>(src->height), 8, 0, colours) != GIF_OK) {
    return fail(gif->Error);
  }
  // The control block applies to the image that follows it, so it has to be written before the
  // image descriptor.
  if (transparent >= 0) {
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, transparent};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_OK) return fail(gif->Error);
  }
  if (EGifPutImageDesc(gif, 0, 0, static_cast<int>(src->width), static_cast<int>(src->height), false, nullptr) != GIF_OK) {
    return fail(gif->Error);
  }
  for (uint32_t y = 0; y < src->height; ++y) {
    if (EGifPutLine(gif, const_cast<GifPixelType*>(src->row(y)), static_cast<int>(src->width)) != GIF_OK) {
      return fail(gif->Error);
    }
  }
  GifFreeMapObject(colours);
  // Closing writes the trailer, so a failure here means an incomplete file and is reported.
  if (EGifCloseFile(gif, &err) != GIF_OK) return gifError(err);
  return {};
}

}  // namespace converter

namespace converter {

namespace {

// An RGBA frame as a palette image: its own colours when they are at most
// 256 (the transparent, alpha below 128, counting as one), else the Plan 9
// palette with error diffusion; `transparent` receives the transparent entry or -1.
Image framePalette(const Image& frame, int& transparent) {
  transparent = -1;
  Image p;
  p.model = PixelModel::Palette;
  p.width = frame.width;
  p.height = frame.height;
  p.pixels.resize(size_t{frame.width} * frame.height);
  std::unordered_map<uint32_t, uint8_t> index;
  const std::vector<uint8_t> rgba = toRGBA8(frame);
  bool fits = true;
  for (size_t i = 0; i < p.pixels.size() && fits; ++i) {
    const uint8_t* px = rgba.data() + i * 4;
    // All pixels below half opacity share one key whatever their colour. Its high byte is set, so
    // it cannot collide with opaque black, which is 0.
    const uint32_t key = px[3] < 128 ? 0xff000000u : uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
    // The 257th colour would wrap to index 0, but the size test just below then gives up on this
    // palette before the value is used.
    auto [at, added] = index.try_emplace(key, uint8_t(index.size()));
    if (added) {
      if (index.size() > 256) {
        fits = false;
        break;
      }
      p.palette.push_back(key == 0xff000000u ? PaletteColor{0, 0, 0, 0} : PaletteColor{px[0], px[1], px[2], 255});
      if (key == 0xff000000u) transparent = at->second;
    }
    p.pixels[i] = at->second;
  }
  if (fits) return p;
  p = ditherToPlan9(frame);
  // The abandoned pass may have set an index that means nothing in the new palette.
  transparent = -1;
  for (size_t i = 0; i < p.palette.size(); ++i) {
    if (p.palette[i].a < 128) transparent = static_cast<int>(i);
  }
  return p;
}

}  // namespace

// Writes no global colour table: each frame carries its own, so a frame with few colours keeps
// them exactly even if another has to be dithered.
Status encodeGIFAnimation(const Animation& animation, FILE* out) {
  if (animation.width > 0xffff || animation.height > 0xffff) {
    return errorf("gif: {} x {} pixels is more than GIF can hold", animation.width, animation.height);
  }
  int err = 0;
  GifFileType* gif = EGifOpen(out, writeToFile, &err);
  if (!gif) return gifError(err);
  // Non-null only while a frame is being written, so `fail` frees the current map once and never
  // one already released.
  ColorMapObject* colours = nullptr;
  auto fail = [&](int code) {
    int ignored = 0;
    EGifCloseFile(gif, &ignored);
    if (colours) GifFreeMapObject(colours);
    return gifError(code);
  };
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, int(animation.width), int(animation.height), 8, 0, nullptr) != GIF_OK) return fail(gif->Error);
  // One play is written as no block at all, which decodeGIFAnimation reads back as 1.
  if (animation.loops != 1) {
    // The block counts the repeats after the first play.
    const uint32_t repeats = animation.loops == 0 ? 0 : std::min(animation.loops, kMaxLoops) - 1;
    // Low byte first, as loopCount reads it: 300 plays are 299 repeats, stored as 43 and 1.
    const GifByteType loop[3] = {1, GifByteType(repeats & 0xff), GifByteType(repeats >> 8)};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") != GIF_OK || EGifPutExtensionBlock(gif, 3, loop) != GIF_OK ||
        EGifPutExtensionTrailer(gif) != GIF_OK) {
      return fail(gif->Error);
    }
  }
  // Each frame covers the whole canvas; where any has transparency, every
  // frame clears the canvas when it ends, so that none shows through another.
  bool clear = false;
  for (const Image& frame : animation.frames) {
    clear = clear || (frame.hasAlpha() && !isOpaque(frame));
  }
  for (size_t i = 0; i < animation.frames.size(); ++i) {
    int transparent = -1;
    const Image frame = framePalette(animation.frames[i], transparent);
    int bits = 1;
    while ((size_t{1} << bits) < frame.palette.size()) ++bits;
    colours = GifMakeMapObject(1 << bits, nullptr);
    if (!colours) return fail(E_GIF_ERR_NOT_ENOUGH_MEM);
    for (size_t c = 0; c < frame.palette.size(); ++c) colours->Colors[c] = {frame.palette[c].r, frame.palette[c].g, frame.palette[c].b};
    // Rounds to the nearest hundredth of a second, so 24 ms gives 2 and 25 ms gives 3. A frame
    // without a delay gets 0, and the field's 16 bits set the upper limit.
    const uint32_t delay = i < animation.delays.size() ? (animation.delays[i] + 5) / 10 : 0;
    GraphicsControlBlock gcb{clear ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT, false, int(std::min<uint32_t>(delay, 0xffff)),
                             transparent};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_OK) return fail(gif->Error);
    if (EGifPutImageDesc(gif, 0, 0, int(frame.width), int(frame.height), false, colours) != GIF_OK) return fail(gif->Error);
    for (uint32_t y = 0; y < frame.height; ++y) {
      if (EGifPutLine(gif, const_cast<GifPixelType*>(frame.row(y)), int(frame.width)) != GIF_OK) return fail(gif->Error);
    }
    // giflib keeps its own copy of the map given with the descriptor, so this one is released
    // after each frame.
    GifFreeMapObject(colours);
    colours = nullptr;
  }
  if (EGifCloseFile(gif, &err) != GIF_OK) return gifError(err);
  return {};
}

}  // namespace converter
