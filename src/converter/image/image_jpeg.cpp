// JPEG through libjpeg-turbo, streamed from and to the file.
#include "converter/image/image_codecs.h"
#include "converter/image/image_color.h"
#include "converter/image/image_orientation.h"

#include <cstdio>
#include <cstdlib>
#include <csetjmp>
#include <jpeglib.h>
#include <jerror.h>
#include <jpegint.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/parallel.h"

namespace converter {

namespace {

// A hostile progressive file can ask for thousands of passes over the image.
constexpr int kMaxScans = 1000;
// A decoder with a gate publishes its rows this many at a time.
constexpr uint32_t kPublishedRows = 64;

struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr cinfo) {
  auto* mgr = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, mgr->message);
  std::longjmp(mgr->jump, 1);
}

// Warnings are ignored, except that a file which ends early is an error,
// not a picture with a grey lower part.
void onMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) onError(cinfo);
}

void onProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
      auto* mgr = reinterpret_cast<ErrorManager*>(cinfo->err);
      std::snprintf(mgr->message, sizeof mgr->message, "more than %d scans", kMaxScans);
      std::longjmp(mgr->jump, 2);
    }
  }
}

void setUp(ErrorManager& mgr) {
  jpeg_std_error(&mgr.base);
  mgr.base.error_exit = onError;
  mgr.base.emit_message = onMessage;
  mgr.message[0] = '\0';
}

// The Exif block of an APP1 marker, or empty.
std::string_view exifOf(j_decompress_ptr cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
    std::string_view data(reinterpret_cast<const char*>(m->data), m->data_length);
    if (m->marker == JPEG_APP0 + 1 && data.starts_with(std::string_view("Exif\0\0", 6))) return data;
  }
  return {};
}

}  // namespace

Expected<JPEGHeader> readJPEGHeader(FILE* in) {
  jpeg_decompress_struct cinfo{};
  ErrorManager mgr;
  setUp(mgr);
  cinfo.err = &mgr.base;
  if (setjmp(mgr.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return kindError(ErrorKind::kBadInput, "jpeg: {}", mgr.message);
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, in);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
  jpeg_read_header(&cinfo, TRUE);
  JPEGHeader header{cinfo.image_width, cinfo.image_height, cinfo.num_components, 0, 0,
                    exifOrientation(exifOf(&cinfo))};
  // JFIF's density: unit 1 dots per inch, 2 per centimetre (0: an aspect ratio only).
  if (cinfo.saw_JFIF_marker && cinfo.X_density > 0 && cinfo.Y_density > 0 && (cinfo.density_unit == 1 || cinfo.density_unit == 2)) {
    const double per = cinfo.density_unit == 2 ? 2.54 : 1;
    header.dpiX = cinfo.X_density * per, header.dpiY = cinfo.Y_density * per;
  }
  jpeg_destroy_decompress(&cinfo);
  QV_TRY(checkImageSize("jpeg", header.width, header.height));
  return header;
}

Expected<Image> decodeJPEG(FILE* in) { return decodeJPEGAtScale(in, 1); }

int jpegScaleFor(uint64_t width, uint64_t height, uint64_t toWidth, uint64_t toHeight) {
  for (int d : {8, 4, 2}) {
    if ((width + d - 1) / d >= toWidth && (height + d - 1) / d >= toHeight) return d;
  }
  return 1;
}

Expected<Image> decodeJPEGAtScale(FILE* in, int denominator) {
  Image image;
  QV_TRY(decodeJPEGInto(in, denominator, image, nullptr));
  return image;
}

Status decodeJPEGInto(FILE* in, int denominator, Image& image, RowGate* gate) {
  image.format = "jpeg";
  std::vector<uint8_t> cmykRow;
  std::optional<CMYKConverter> cmykToRGB;
  std::string icc;
  int orientation = 1;
  bool streamed = false;
  jpeg_decompress_struct cinfo{};
  ErrorManager mgr;
  jpeg_progress_mgr progress{};
  Status sized, made;
  setUp(mgr);
  cinfo.err = &mgr.base;
  // Everything with a destructor lives above this line, so a jump back
  // here leaves nothing behind but what jpeg_destroy releases.
  if (setjmp(mgr.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return errorf("jpeg: {}", mgr.message);
  }
  jpeg_create_decompress(&cinfo);
  progress.progress_monitor = onProgress;
  cinfo.progress = &progress;
  jpeg_stdio_src(&cinfo, in);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xffff);
  jpeg_read_header(&cinfo, TRUE);
  orientation = exifOrientation(exifOf(&cinfo));
  {
    JOCTET* profile = nullptr;
    unsigned int length = 0;
    if (jpeg_read_icc_profile(&cinfo, &profile, &length) && profile) {
      icc.assign(reinterpret_cast<const char*>(profile), length);
      std::free(profile);
    }
  }
  sized = checkImageSize("jpeg", cinfo.image_width, cinfo.image_height);
  if (!sized) {
    jpeg_destroy_decompress(&cinfo);
    return std::move(sized).error();
  }
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  bool gray = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  cinfo.out_color_space = cmyk ? JCS_CMYK : (gray ? JCS_GRAYSCALE : JCS_RGB);
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned>(denominator == 2 || denominator == 4 || denominator == 8 ? denominator : 1);
  jpeg_start_decompress(&cinfo);
  made = allocateImage(image, "jpeg", cinfo.output_width, cinfo.output_height,
                              gray ? PixelModel::Gray : PixelModel::RGB, 8);
  if (!made) {
    jpeg_destroy_decompress(&cinfo);
    return std::move(made).error();
  }
  if (cmyk) {
    cmykRow.resize(size_t{image.width} * 4);
    cmykToRGB.emplace(icc);
  }
  // Rows are final as they are decoded unless the whole picture is turned or converted afterwards.
  streamed = gate && orientation == 1 && icc.empty();
  if (streamed) gate->start();
  while (cinfo.output_scanline < cinfo.output_height) {
    uint32_t y = cinfo.output_scanline;
    JSAMPROW row = cmyk ? cmykRow.data() : image.row(y);
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (streamed && ((y + 1) % kPublishedRows == 0 || y + 1 == cinfo.output_height)) gate->publish(y + 1);
    if (cmyk) {
      // Without Adobe's marker the values are plain ink amounts; turn them into Adobe's inverted form.
      if (!cinfo.saw_Adobe_marker) {
        for (uint8_t& v : cmykRow) v = static_cast<uint8_t>(255 - v);
      }
      cmykToRGB->convert(cmykRow.data(), image.row(y), image.width);
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (streamed) return {};
  if (!cmyk) QV_TRY(convertToSRGB(image, icc));
  applyOrientation(image, orientation);
  if (gate) {
    gate->start();
    gate->publish(image.height);
  }
  return {};
}

namespace {

// The encoder's settings, the same for the whole picture and for each band.
void configure(jpeg_compress_struct& cinfo, uint32_t width, uint32_t height, bool gray, int quality) {
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = gray ? 1 : 3;
  cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
}

bool isGray(const Image& image) { return image.model == PixelModel::Gray && image.depth == 8; }

// The image's Exif block and XMP packet as APP1 markers, after the file's
// header; the caller has fitted them to what a marker holds.
void writeMetadata(jpeg_compress_struct& cinfo, const ImageMetadata& metadata) {
  auto marker = [&](std::string_view prefix, const std::string& body) {
    if (body.empty()) return;
    std::string data = std::string(prefix) + body;
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(data.data()), unsigned(data.size()));
  };
  marker(std::string_view("Exif\0\0", 6), metadata.exif);
  marker(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29), metadata.xmp);
}

// Runs `body` on a compressor set up the one way every encoding pass sets
// it up: our error manager, the destination `dest` gives it, then the
// encoder's settings for a picture of `width` x `height`; the compressor is
// destroyed after `body`. Returns false, with the library's message in
// `mgr.message`, when libjpeg failed: its error jumps back into this frame,
// past whatever `body` was doing.
template <typename Dest, typename Body>
bool compress(ErrorManager& mgr, uint32_t width, uint32_t height, bool gray, int quality, Dest&& dest, Body&& body) {
  jpeg_compress_struct cinfo{};
  setUp(mgr);
  cinfo.err = &mgr.base;
  if (setjmp(mgr.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  dest(cinfo);
  configure(cinfo, width, height, gray, quality);
  body(cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}


bool isDirect(const Image& image) { return isGray(image) || (image.model == PixelModel::RGB && image.depth == 8); }

// Row `y` as the encoder takes it: the raster's own row when it is 8-bit grey
// or RGB, else 8-bit RGB in `row`, transparent parts as if laid over black.
JSAMPROW encoderRow(const Image& image, uint32_t y, uint8_t* rgba, uint8_t* row) {
  if (isDirect(image)) return const_cast<JSAMPROW>(image.row(y));
  rowToRGBA8(image, y, rgba);
  for (uint32_t x = 0; x < image.width; ++x) {
    const uint8_t* p = &rgba[4 * x];
    for (int k = 0; k < 3; ++k) row[3 * x + k] = static_cast<uint8_t>((p[k] * p[3] + 127) / 255);
  }
  return row;
}

// Large pictures are encoded in bands of MCU rows on several threads, with
// the bytes of a single pass. Each band is compressed on its own by
// libjpeg-turbo, its quantized blocks taken from the band's encoder instead
// of its entropy coder: no block, nor its chroma subsampling, reaches across
// an MCU row, so they are the blocks of the whole picture. The bands are then
// entropy-coded in parallel (baseline Huffman coding with the encoder's own
// tables, each band starting from the DC values the band above ends with),
// and their bits are laid end to end, with the byte stuffing and the final
// padding of one pass, between the headers and trailer libjpeg writes for
// the whole picture.
constexpr uint32_t kBandMCURows = 8;

struct HuffmanCodes {
  unsigned int code[256] = {};
  unsigned char size[256] = {};
};

// The codes of a table as the encoder assigns them (canonical Huffman codes
// in the order of the table's values).
void deriveCodes(const JHUFF_TBL& table, HuffmanCodes& out) {
  unsigned char sizes[257] = {};
  unsigned int codes[257] = {};
  int count = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < table.bits[length] && count < 256; ++i) sizes[count++] = static_cast<unsigned char>(length);
  }
  unsigned int code = 0;
  int size = sizes[0];
  for (int p = 0; p < count;) {
    while (p < count && sizes[p] == size) codes[p++] = code++;
    code <<= 1;
    ++size;
  }
  for (int p = 0; p < count; ++p) {
    out.code[table.huffval[p]] = codes[p];
    out.size[table.huffval[p]] = sizes[p];
  }
}

// Bits, most significant first, without byte stuffing, in a buffer sized
// for the worst case of the blocks they code.
class BitString {
 public:
  // Room for `blocks` blocks: at most 16 + 11 bits for the DC value and 16
  // + 10 bits for each of 63 AC values, with a run code before each.
  void start(size_t blocks) {
    bytes_.reset(new uint8_t[blocks * 232 + 16]);
    at_ = bytes_.get();
  }
  // Appends the low `size` (at most 32) bits of `value`.
  void put(uint64_t value, int size) {
    acc_ = (acc_ << size) | (value & ((uint64_t{1} << size) - 1));
    pending_ += size;
    if (pending_ >= 32) {
      pending_ -= 32;
      const uint32_t word = uint32_t(acc_ >> pending_);
      at_[0] = uint8_t(word >> 24);
      at_[1] = uint8_t(word >> 16);
      at_[2] = uint8_t(word >> 8);
      at_[3] = uint8_t(word);
      at_ += 4;
    }
  }
  // Ends the string: the pending bits go out, the last byte left-aligned.
  void finish() {
    bits_ = uint64_t(at_ - bytes_.get()) * 8 + uint64_t(pending_);
    while (pending_ > 0) {
      const int take = std::min(pending_, 8);
      *at_++ = uint8_t((acc_ >> (pending_ - take)) << (8 - take));
      pending_ -= take;
    }
  }
  const uint8_t* bytes() const { return bytes_.get(); }
  uint64_t bits() const { return bits_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  uint8_t* at_ = nullptr;
  uint64_t acc_ = 0;
  int pending_ = 0;
  uint64_t bits_ = 0;
};

int magnitudeBits(int value) { return value == 0 ? 0 : 32 - __builtin_clz(static_cast<unsigned int>(value)); }

// One block, as the baseline Huffman encoder codes it.
void encodeBlock(BitString& out, const JCOEF* block, int& lastDC, const HuffmanCodes& dc, const HuffmanCodes& ac) {
  int value = block[0] - lastDC;
  lastDC = block[0];
  int size = magnitudeBits(value < 0 ? -value : value);
  out.put((uint64_t{dc.code[size]} << size) | (unsigned(value < 0 ? value - 1 : value) & ((1u << size) - 1)),
          dc.size[size] + size);
  // The AC values in zigzag order, and which of them are not zero.
  JCOEF zigzag[DCTSIZE2];
  uint64_t nonzero = 0;
  for (int k = 1; k < DCTSIZE2; ++k) {
    zigzag[k] = block[jpeg_natural_order[k]];
    nonzero |= uint64_t{zigzag[k] != 0} << k;
  }
  int k = 0;  // the last value coded
  while (nonzero) {
    const int next = __builtin_ctzll(nonzero);
    nonzero &= nonzero - 1;
    int run = next - k - 1;
    while (run > 15) {
      out.put(ac.code[0xF0], ac.size[0xF0]);
      run -= 16;
    }
    value = zigzag[next];
    size = magnitudeBits(value < 0 ? -value : value);
    const int symbol = (run << 4) + size;
    out.put((uint64_t{ac.code[symbol]} << size) | (unsigned(value < 0 ? value - 1 : value) & ((1u << size) - 1)),
            ac.size[symbol] + size);
    k = next;
  }
  if (k < DCTSIZE2 - 1) out.put(ac.code[0], ac.size[0]);
}

// The bands' bits laid end to end with byte stuffing: band by band, the
// whole bytes a band's bits fill (once the bits before it are counted) are
// made in parallel, and the bytes shared by two bands are joined in order.
struct Stitched {
  std::vector<uint8_t> bytes;  // stuffed whole bytes of this band
  unsigned int head = 0;       // the first bits, completing the byte before
  int headBits = 0;
  unsigned int tail = 0;       // the last bits, starting the byte after
  int tailBits = 0;
};

void stitch(const BitString& band, uint64_t offset, Stitched& out) {
  const uint64_t n = band.bits();
  const uint8_t* in = band.bytes();
  const int lead = int(std::min<uint64_t>(n, (8 - offset % 8) % 8));
  out.headBits = lead;
  out.head = lead ? unsigned(in[0] >> (8 - lead)) : 0;
  const uint64_t rest = n - uint64_t(lead);
  const size_t whole = size_t(rest / 8);
  out.bytes.reserve(whole + whole / 64 + 16);
  for (size_t i = 0; i < whole; ++i) {
    const uint8_t byte = lead ? uint8_t((in[i] << lead) | (in[i + 1] >> (8 - lead))) : in[i];
    out.bytes.push_back(byte);
    if (byte == 0xFF) out.bytes.push_back(0);
  }
  out.tailBits = int(rest % 8);
  out.tail = 0;
  for (int i = 0; i < out.tailBits; ++i) {
    const uint64_t bit = uint64_t(lead) + whole * 8 + uint64_t(i);
    out.tail = (out.tail << 1) | ((in[bit / 8] >> (7 - bit % 8)) & 1);
  }
}

// Huge pages for runs of rows that lie one after another, so that reading
// them untouched maps the huge zero page instead of one page at a time.
void adviseZeroReads(JBLOCKARRAY rows, JDIMENSION count, JDIMENSION width) {
  const size_t rowBytes = size_t{width} * sizeof(JBLOCK);
  JDIMENSION start = 0;
  for (JDIMENSION r = 1; r <= count; ++r) {
    if (r < count && reinterpret_cast<uint8_t*>(rows[r]) == reinterpret_cast<uint8_t*>(rows[r - 1]) + rowBytes) continue;
    constexpr uintptr_t kPage = 4096;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(rows[start]) + kPage - 1) & ~(kPage - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(rows[r - 1]) + rowBytes) & ~(kPage - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    start = r;
  }
}

class Bands {
 public:
  Bands(const Image& image, int quality, RowGate* gate) : image(image), quality(quality), gate(gate) {}

  const Image& image;
  const int quality;
  RowGate* const gate;
  uint32_t bandRows = 0;
  size_t count = 0;
  int components = 0;
  JDIMENSION mcusPerRow = 0, mcuRows = 0;
  int mcuWidth[MAX_COMPONENTS] = {}, mcuHeight[MAX_COMPONENTS] = {};
  JDIMENSION widthInBlocks[MAX_COMPONENTS] = {};
  JDIMENSION heightInBlocks[MAX_COMPONENTS] = {};
  HuffmanCodes dcCodes[MAX_COMPONENTS], acCodes[MAX_COMPONENTS];
  std::vector<BitString> coded;
  std::vector<Stitched> stitched;
  void (*libjpegStartPass)(j_compress_ptr, boolean) = nullptr;

  void prepare() {
    coded.resize(count);
    endDC_.assign(count, {});
    dcReady_.assign(count, 0);
  }

  // Band `band` will not be encoded: the bands below it stop waiting for it.
  void skip(size_t band) { fail(band); }

  // Turns band `band` into coefficients and entropy-codes them into
  // coded[band] once the band above has given its last DC values; false
  // (with the reason in `message`) when it cannot.
  bool encodeBand(size_t band, char* message) {
    if (!transform(band, message)) {
      fail(band);
      return false;
    }
    const JDIMENSION first = JDIMENSION(band * kBandMCURows);
    const JDIMENSION end = std::min<JDIMENSION>(mcuRows, first + kBandMCURows);
    Blocks& blocks = threadBlocks();
    std::array<int, MAX_COMPONENTS> lastDC{};
    forEachBlock(blocks, end - 1, mcusPerRow - 1, [&](int ci, const JCOEF* block) { lastDC[size_t(ci)] = block[0]; });
    {
      std::unique_lock<std::mutex> guard(lock_);
      endDC_[band] = lastDC;
      dcReady_[band] = 1;
      changed_.notify_all();
      if (band > 0) {
        changed_.wait(guard, [&] { return dcReady_[band - 1] != 0; });
        if (dcReady_[band - 1] != 1) {
          dcReady_[band] = 2;
          changed_.notify_all();
          // The band above says why.
          message[0] = '\0';
          return false;
        }
        lastDC = endDC_[band - 1];
      } else {
        lastDC = {};
      }
    }
    BitString& out = coded[band];
    size_t blocksPerMCU = 0;
    for (int ci = 0; ci < components; ++ci) blocksPerMCU += size_t(mcuWidth[ci] * mcuHeight[ci]);
    out.start(size_t{end - first} * mcusPerRow * blocksPerMCU);
    for (JDIMENSION row = first; row < end; ++row) {
      for (JDIMENSION column = 0; column < mcusPerRow; ++column) {
        forEachBlock(blocks, row, column, [&](int ci, const JCOEF* block) {
          encodeBlock(out, block, lastDC[size_t(ci)], dcCodes[ci], acCodes[ci]);
        });
      }
    }
    out.finish();
    return true;
  }

 private:
  // One band's blocks, component by component, rows from the band's first.
  struct Blocks {
    std::vector<JCOEF> data[MAX_COMPONENTS];  // DCTSIZE2 values a block
    JDIMENSION firstRow[MAX_COMPONENTS] = {};
  };

  // Each thread keeps the blocks of the band it works on, so their memory is reused.
  static Blocks& threadBlocks() {
    thread_local Blocks blocks;
    return blocks;
  }

  void fail(size_t band) {
    std::lock_guard<std::mutex> guard(lock_);
    dcReady_[band] = 2;
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::array<int, MAX_COMPONENTS>> endDC_;
  std::vector<char> dcReady_;  // 0: not yet, 1: endDC_ set, 2: failed

  // Turns band `band` into the blocks of this thread; false (with the reason in `message`) when it cannot.
  bool transform(size_t band, char* message) {
    const uint32_t first = uint32_t(band * bandRows);
    const uint32_t height = std::min(bandRows, image.height - first);
    if (gate && !gate->waitFor(first + height)) {
      std::snprintf(message, JMSG_LENGTH_MAX, "the picture could not be decoded");
      return false;
    }
    const bool direct = isDirect(image);
    std::vector<uint8_t> rgba(direct ? 0 : size_t{image.width} * 4);
    std::vector<uint8_t> converted(direct ? 0 : size_t{image.width} * 3 * height);
    std::vector<JSAMPROW> pointers(height);
    for (uint32_t i = 0; i < height; ++i) {
      pointers[i] = encoderRow(image, first + i, rgba.data(), converted.data() + size_t{i} * image.width * 3);
    }
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    Blocks& blocks = threadBlocks();
    for (int ci = 0; ci < components; ++ci) {
      blocks.firstRow[ci] = JDIMENSION(band * kBandMCURows) * JDIMENSION(mcuHeight[ci]);
      const JDIMENSION rowsInBand =
          std::min<JDIMENSION>(heightInBlocks[ci] - blocks.firstRow[ci], kBandMCURows * JDIMENSION(mcuHeight[ci]));
      blocks.data[ci].resize(size_t{rowsInBand} * widthInBlocks[ci] * DCTSIZE2);
    }
    Capture capture{this, &blocks, JDIMENSION(band * kBandMCURows), 0};
    ErrorManager mgr;
    bool same = false;
    const bool ran = compress(
        mgr, image.width, height, isGray(image), quality,
        [&](jpeg_compress_struct& c) { jpeg_mem_dest(&c, &buffer, &length); },
        [&](jpeg_compress_struct& c) {
          jpeg_start_compress(&c, TRUE);
          // The quantized blocks of each MCU go to the picture's coefficients
          // instead of the band's entropy coder.
          c.client_data = &capture;
          c.entropy->encode_mcu = captureMCU;
          while (c.next_scanline < height)
            jpeg_write_scanlines(&c, pointers.data() + c.next_scanline, height - c.next_scanline);
          jpeg_finish_compress(&c);
          same = c.num_components == components && c.comp_info[0].width_in_blocks == widthInBlocks[0];
        });
    std::free(buffer);
    if (!ran) {
      std::snprintf(message, JMSG_LENGTH_MAX, "%s", mgr.message);
      return false;
    }
    if (!same) std::snprintf(message, JMSG_LENGTH_MAX, "bands do not match the picture");
    return same;
  }

  // Calls visit(component, block) for the blocks of one MCU in the entropy
  // coder's order. Blocks past the picture's right or bottom edge are
  // padding: zero but for the DC value of the block before them.
  template <typename Visit>
  void forEachBlock(const Blocks& blocks, JDIMENSION mcuRow, JDIMENSION mcuColumn, Visit&& visit) const {
    JBLOCK padding;
    for (int ci = 0; ci < components; ++ci) {
      JCOEF previousDC = 0;
      for (int y = 0; y < mcuHeight[ci]; ++y) {
        const JDIMENSION row = mcuRow * JDIMENSION(mcuHeight[ci]) + JDIMENSION(y);
        for (int x = 0; x < mcuWidth[ci]; ++x) {
          const JDIMENSION column = mcuColumn * JDIMENSION(mcuWidth[ci]) + JDIMENSION(x);
          if (row < heightInBlocks[ci] && column < widthInBlocks[ci]) {
            const JCOEF* block =
                blocks.data[ci].data() + (size_t{row - blocks.firstRow[ci]} * widthInBlocks[ci] + column) * DCTSIZE2;
            previousDC = block[0];
            visit(ci, block);
          } else {
            std::memset(padding, 0, sizeof padding);
            padding[0] = previousDC;
            visit(ci, static_cast<const JCOEF*>(padding));
          }
        }
      }
    }
  }

  // Where a band's MCUs go: they are handed over left to right, top to bottom.
  struct Capture {
    Bands* bands;
    Blocks* blocks;
    JDIMENSION firstMCURow;
    size_t mcus;
  };

  static boolean captureMCU(j_compress_ptr cinfo, JBLOCKROW* data) {
    auto* capture = static_cast<Capture*>(cinfo->client_data);
    Bands& b = *capture->bands;
    const JDIMENSION mcuRow = capture->firstMCURow + JDIMENSION(capture->mcus / cinfo->MCUs_per_row);
    const JDIMENSION mcuColumn = JDIMENSION(capture->mcus % cinfo->MCUs_per_row);
    ++capture->mcus;
    int block = 0;
    for (int i = 0; i < cinfo->comps_in_scan; ++i) {
      const jpeg_component_info* comp = cinfo->cur_comp_info[i];
      const int ci = comp->component_index;
      for (int y = 0; y < comp->MCU_height; ++y) {
        const JDIMENSION row = mcuRow * JDIMENSION(comp->MCU_height) + JDIMENSION(y);
        for (int x = 0; x < comp->MCU_width; ++x, ++block) {
          const JDIMENSION column = mcuColumn * JDIMENSION(comp->MCU_width) + JDIMENSION(x);
          if (row < b.heightInBlocks[ci] && column < b.widthInBlocks[ci]) {
            Blocks& to = *capture->blocks;
            std::memcpy(to.data[ci].data() + (size_t{row - to.firstRow[ci]} * b.widthInBlocks[ci] + column) * DCTSIZE2,
                        data[block][0], sizeof(JBLOCK));
          }
        }
      }
    }
    return TRUE;
  }
};

// The whole picture's entropy coder: its MCUs are already coded, and at the
// end of the pass the bands' bits are written in order.
boolean skipMCU(j_compress_ptr, JBLOCKROW*) { return TRUE; }

void writeBands(j_compress_ptr cinfo) {
  const Bands& bands = *static_cast<const Bands*>(cinfo->client_data);
  jpeg_destination_mgr& dest = *cinfo->dest;
  auto emit = [&](const uint8_t* data, size_t size) {
    while (size > 0) {
      const size_t n = std::min(size, dest.free_in_buffer);
      std::memcpy(dest.next_output_byte, data, n);
      dest.next_output_byte += n;
      dest.free_in_buffer -= n;
      data += n;
      size -= n;
      if (dest.free_in_buffer == 0 && !(*dest.empty_output_buffer)(cinfo)) ERREXIT(cinfo, JERR_CANT_SUSPEND);
    }
  };
  // The byte shared with the band before, as far as it is filled.
  unsigned int partial = 0;
  int partialBits = 0;
  auto join = [&](unsigned int bits, int size) {
    partial = (partial << size) | bits;
    partialBits += size;
    if (partialBits == 8) {
      const uint8_t byte[2] = {uint8_t(partial), 0};
      emit(byte, byte[0] == 0xFF ? 2 : 1);
      partial = 0;
      partialBits = 0;
    }
  };
  for (const Stitched& band : bands.stitched) {
    join(band.head, band.headBits);
    emit(band.bytes.data(), band.bytes.size());
    if (band.tailBits > 0) join(band.tail, band.tailBits);
  }
  // The last byte is filled with ones.
  if (partialBits > 0) join((1u << (8 - partialBits)) - 1, 8 - partialBits);
}

void startPass(j_compress_ptr cinfo, boolean gatherStatistics) {
  static_cast<const Bands*>(cinfo->client_data)->libjpegStartPass(cinfo, gatherStatistics);
  cinfo->entropy->encode_mcu = skipMCU;
  cinfo->entropy->finish_pass = writeBands;
}

Status encodeBandsWith(jpeg_compress_struct& cinfo, Bands& bands, const Image& image, unsigned workers) {
  // The first failure (in band order) is the one reported.
  std::vector<std::string> failures;
  std::atomic<bool> failed{false};
  int maxH = 1, maxV = 1;
  bands.components = cinfo.num_components;
  for (int ci = 0; ci < cinfo.num_components; ++ci) {
    maxH = std::max(maxH, cinfo.comp_info[ci].h_samp_factor);
    maxV = std::max(maxV, cinfo.comp_info[ci].v_samp_factor);
  }
  bands.bandRows = uint32_t(maxV) * DCTSIZE * kBandMCURows;
  bands.count = (size_t{image.height} + bands.bandRows - 1) / bands.bandRows;
  bands.mcusPerRow = JDIMENSION((uint64_t{image.width} + maxH * DCTSIZE - 1) / (maxH * DCTSIZE));
  bands.mcuRows = JDIMENSION((uint64_t{image.height} + maxV * DCTSIZE - 1) / (maxV * DCTSIZE));
  jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
  JDIMENSION rounded[MAX_COMPONENTS] = {};
  for (int ci = 0; ci < cinfo.num_components; ++ci) {
    const jpeg_component_info& comp = cinfo.comp_info[ci];
    const JDIMENSION width = JDIMENSION((uint64_t{image.width} * comp.h_samp_factor + maxH * DCTSIZE - 1) / (maxH * DCTSIZE));
    const JDIMENSION height = JDIMENSION((uint64_t{image.height} * comp.v_samp_factor + maxV * DCTSIZE - 1) / (maxV * DCTSIZE));
    bands.widthInBlocks[ci] = width;
    bands.heightInBlocks[ci] = height;
    // One component alone is coded block by block.
    bands.mcuWidth[ci] = cinfo.num_components > 1 ? comp.h_samp_factor : 1;
    bands.mcuHeight[ci] = cinfo.num_components > 1 ? comp.v_samp_factor : 1;
    rounded[ci] = (height + comp.v_samp_factor - 1) / comp.v_samp_factor * comp.v_samp_factor;
    const JDIMENSION columns = (width + comp.h_samp_factor - 1) / comp.h_samp_factor * comp.h_samp_factor;
    arrays[ci] = (*cinfo.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, FALSE, columns,
                                                   rounded[ci], rounded[ci]);
  }
  if (cinfo.num_components == 1) bands.mcusPerRow = bands.widthInBlocks[0];
  if (cinfo.num_components == 1) bands.mcuRows = bands.heightInBlocks[0];
  jpeg_write_coefficients(&cinfo, arrays);
  writeMetadata(cinfo, image.metadata);
  for (int ci = 0; ci < cinfo.num_components; ++ci) {
    const jpeg_component_info& comp = cinfo.comp_info[ci];
    if (comp.width_in_blocks != bands.widthInBlocks[ci] || comp.height_in_blocks != bands.heightInBlocks[ci] ||
        !cinfo.dc_huff_tbl_ptrs[comp.dc_tbl_no] || !cinfo.ac_huff_tbl_ptrs[comp.ac_tbl_no]) {
      return Error("jpeg: bands do not match the picture");
    }
    deriveCodes(*cinfo.dc_huff_tbl_ptrs[comp.dc_tbl_no], bands.dcCodes[ci]);
    deriveCodes(*cinfo.ac_huff_tbl_ptrs[comp.ac_tbl_no], bands.acCodes[ci]);
    // The whole picture's arrays only let libjpeg run its pass: they are
    // marked written without being touched, and read as zero pages.
    JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[ci], 0, rounded[ci], TRUE);
    adviseZeroReads(rows, rounded[ci], comp.width_in_blocks);
  }

  failures.resize(bands.count);
  bands.prepare();
  parallel::forEach(bands.count, std::max(1u, workers), [&](size_t band) {
    if (failed) {
      bands.skip(band);
      return;
    }
    char message[JMSG_LENGTH_MAX] = "";
    if (!bands.encodeBand(band, message)) {
      failures[band] = message;
      failed = true;
    }
  });
  if (failed) {
    for (const std::string& failure : failures) {
      if (!failure.empty()) return errorf("jpeg: {}", failure);
    }
    return Error("jpeg: the picture could not be encoded");
  }
  std::vector<uint64_t> offsets(bands.count, 0);
  for (size_t band = 1; band < bands.count; ++band) offsets[band] = offsets[band - 1] + bands.coded[band - 1].bits();
  bands.stitched.resize(bands.count);
  parallel::forEach(bands.count, std::max(1u, workers), [&](size_t band) {
    stitch(bands.coded[band], offsets[band], bands.stitched[band]);
    bands.coded[band] = BitString();
  });

  cinfo.client_data = &bands;
  bands.libjpegStartPass = cinfo.entropy->start_pass;
  cinfo.entropy->start_pass = startPass;
  jpeg_finish_compress(&cinfo);
  return {};
}


Status encodeInBands(const Image& image, FILE* out, int quality, RowGate* gate, unsigned workers) {
  Bands bands(image, quality, gate);
  ErrorManager mgr;
  Status result;
  const bool ran = compress(
      mgr, image.width, image.height, isGray(image), quality,
      [&](jpeg_compress_struct& cinfo) {
        // The coefficients stay in memory (no limit from JPEGMEM), so their rows can be filled in any order.
        cinfo.mem->max_memory_to_use = 0;
        jpeg_stdio_dest(&cinfo, out);
      },
      [&](jpeg_compress_struct& cinfo) { result = encodeBandsWith(cinfo, bands, image, workers); });
  if (!ran) return errorf("jpeg: {}", mgr.message);
  return result;
}

// The banded pass on a compressor set up for the whole picture: the bands
// turned into coefficients and entropy-coded on `workers` threads, then laid
// end to end by libjpeg's own pass.

}  // namespace

Status encodeJPEGInRows(const Image& image, FILE* out, int quality, RowGate* gate) {
  const bool gray = isGray(image);
  std::vector<uint8_t> rgba(size_t{image.width} * 4);
  std::vector<uint8_t> row(size_t{image.width} * (gray ? 1 : 3));
  ErrorManager mgr;
  bool decoded = true;
  const bool ran = compress(
      mgr, image.width, image.height, gray, quality, [&](jpeg_compress_struct& cinfo) { jpeg_stdio_dest(&cinfo, out); },
      [&](jpeg_compress_struct& cinfo) {
        jpeg_start_compress(&cinfo, TRUE);
        writeMetadata(cinfo, image.metadata);
        while (cinfo.next_scanline < cinfo.image_height) {
          uint32_t y = cinfo.next_scanline;
          if (gate && !gate->waitFor(y + 1)) {
            decoded = false;
            return;
          }
          JSAMPROW r = encoderRow(image, y, rgba.data(), row.data());
          jpeg_write_scanlines(&cinfo, &r, 1);
        }
        jpeg_finish_compress(&cinfo);
      });
  if (!ran) return errorf("jpeg: {}", mgr.message);
  if (!decoded) return Error("jpeg: the picture could not be decoded");
  return {};
}

Status encodeJPEGInBands(const Image& image, FILE* out, int quality, RowGate* gate, unsigned workers) {
  return encodeInBands(image, out, quality, gate, workers);
}

Status encodeJPEG(const Image& image, FILE* out, int quality, RowGate* gate) {
  // The bands' Huffman coding costs more processor time than libjpeg-turbo's
  // own: on fewer than four processors one pass is as fast.
  const unsigned workers = parallel::availableWorkers();
  if (uint64_t{image.width} * image.height >= kBandedJPEGPixels && workers >= 4) {
    return encodeInBands(image, out, quality, gate, workers);
  }
  return encodeJPEGInRows(image, out, quality, gate);
}

}  // namespace converter
