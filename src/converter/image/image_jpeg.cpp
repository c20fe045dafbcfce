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

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/parallel.h"

namespace converter {

namespace {

// A hostile progressive file can ask for thousands of passes over the image.
constexpr int kMaxScans = 1000;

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

Expected<Image> decodeJPEG(FILE* in) {
  Image image;
  image.format = "jpeg";
  std::vector<uint8_t> cmykRow;
  std::optional<CMYKConverter> cmykToRGB;
  std::string icc;
  int orientation = 1;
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
  while (cinfo.output_scanline < cinfo.output_height) {
    uint32_t y = cinfo.output_scanline;
    JSAMPROW row = cmyk ? cmykRow.data() : image.row(y);
    jpeg_read_scanlines(&cinfo, &row, 1);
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
  if (!cmyk) QV_TRY(convertToSRGB(image, icc));
  applyOrientation(image, orientation);
  return image;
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

// Bands of a large picture turned into quantized coefficients on several
// threads while one encoder entropy-codes them in order. A band is a whole
// number of MCU rows, compressed on its own and read back as coefficients:
// no block, nor its chroma subsampling, reaches across an MCU row, so they
// are the coefficients of the same blocks of the whole picture, and the file
// is byte for byte the one a single pass writes.
constexpr uint32_t kBandMCURows = 8;

class Bands {
 public:
  Bands(const Image& image, int quality, RowGate* gate) : image_(image), quality_(quality), gate_(gate) {}

  const Image& image_;
  const int quality_;
  RowGate* const gate_;
  uint32_t bandRows = 0;
  size_t count = 0;
  int components = 0;
  jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
  JBLOCKARRAY rows[MAX_COMPONENTS] = {};
  JDIMENSION blockRowsPerBand[MAX_COMPONENTS] = {};
  JDIMENSION widthInBlocks[MAX_COMPONENTS] = {};
  JDIMENSION heightInBlocks[MAX_COMPONENTS] = {};
  // The block rows of component 0 in one MCU row.
  int mcuHeight0 = 1;
  JBLOCKARRAY (*access)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;

  // Encodes bands until none is left or one failed.
  void run() {
    while (runOne()) {
    }
  }

  // Waits until the coefficient rows below `end` of `array` are in, encoding
  // bands meanwhile while any is left; false when a band failed.
  bool waitForRows(jvirt_barray_ptr array, JDIMENSION end) {
    size_t band = 0;
    for (int ci = 0; ci < components; ++ci) {
      if (arrays[ci] == array) band = std::min<size_t>(count - 1, (std::max<JDIMENSION>(end, 1) - 1) / blockRowsPerBand[ci]);
    }
    for (;;) {
      {
        std::unique_lock<std::mutex> guard(lock_);
        if (failed_) return false;
        if (leading_ > band) return true;
        if (next_.load() >= count) {
          changed_.wait(guard, [&] { return failed_ || leading_ > band; });
          return !failed_;
        }
      }
      runOne();
    }
  }

  void fail(const char* text) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!failed_) failure_ = text;
    failed_ = true;
    changed_.notify_all();
  }

  void copyFailure(char* out, size_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    std::snprintf(out, size, "%s", failure_.c_str());
  }

 private:
  bool runOne() {
    const size_t band = next_.fetch_add(1);
    if (band >= count) return false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (failed_) return false;
    }
    char message[JMSG_LENGTH_MAX] = "";
    if (!encodeBand(band, message)) {
      fail(message);
      return false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    done_[band] = 1;
    while (leading_ < count && done_[leading_]) ++leading_;
    changed_.notify_all();
    return true;
  }

  bool encodeBand(size_t band, char* message) {
    const uint32_t first = uint32_t(band * bandRows);
    const uint32_t height = std::min(bandRows, image_.height - first);
    if (gate_ && !gate_->waitFor(first + height)) {
      std::snprintf(message, JMSG_LENGTH_MAX, "the picture could not be decoded");
      return false;
    }
    const bool direct = isDirect(image_);
    std::vector<uint8_t> rgba(direct ? 0 : size_t{image_.width} * 4);
    std::vector<uint8_t> converted(direct ? 0 : size_t{image_.width} * 3 * height);
    std::vector<JSAMPROW> pointers(height);
    for (uint32_t i = 0; i < height; ++i) {
      pointers[i] = encoderRow(image_, first + i, rgba.data(), converted.data() + size_t{i} * image_.width * 3);
    }
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    Capture capture{this, band * blockRowsPerBand[0] / std::max<JDIMENSION>(1, JDIMENSION(mcuHeight0)), 0};
    jpeg_compress_struct c{};
    ErrorManager mgr;
    setUp(mgr);
    c.err = &mgr.base;
    if (setjmp(mgr.jump)) {
      jpeg_destroy_compress(&c);
      std::free(buffer);
      std::snprintf(message, JMSG_LENGTH_MAX, "%s", mgr.message);
      return false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &buffer, &length);
    configure(c, image_.width, height, isGray(image_), quality_);
    jpeg_start_compress(&c, TRUE);
    // The quantized blocks of each MCU go to the picture's coefficients
    // instead of the band's entropy coder.
    c.client_data = &capture;
    c.entropy->encode_mcu = captureMCU;
    while (c.next_scanline < height) jpeg_write_scanlines(&c, pointers.data() + c.next_scanline, height - c.next_scanline);
    jpeg_finish_compress(&c);
    const bool same = c.num_components == components && c.comp_info[0].width_in_blocks == widthInBlocks[0];
    jpeg_destroy_compress(&c);
    std::free(buffer);
    if (!same) std::snprintf(message, JMSG_LENGTH_MAX, "bands do not match the picture");
    return same;
  }

  // Where a band's MCUs go: MCUs are handed over left to right, top to bottom.
  struct Capture {
    Bands* bands;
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
          // Blocks past the picture's edges are padding the entropy coder makes again.
          if (row < b.heightInBlocks[ci] && column < b.widthInBlocks[ci]) {
            std::memcpy(b.rows[ci][row][column], data[block][0], sizeof(JBLOCK));
          }
        }
      }
    }
    return TRUE;
  }

  std::atomic<size_t> next_{0};
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<char> done_ = std::vector<char>(count);
  size_t leading_ = 0;  // the bands from the top that are all done
  bool failed_ = false;
  std::string failure_;

  friend Status encodeInBands(const Image&, FILE*, int, RowGate*, unsigned);
};

// The entropy coder reads the coefficients through this: rows are handed
// over once their band is in.
JBLOCKARRAY accessWhenReady(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION rows,
                            boolean writable) {
  auto* bands = static_cast<Bands*>(cinfo->client_data);
  if (!bands->waitForRows(array, start + rows)) {
    auto* mgr = reinterpret_cast<ErrorManager*>(cinfo->err);
    bands->copyFailure(mgr->message, sizeof mgr->message);
    std::longjmp(mgr->jump, 1);
  }
  return bands->access(cinfo, array, start, rows, writable);
}

Status encodeInBands(const Image& image, FILE* out, int quality, RowGate* gate, unsigned workers) {
  Bands bands(image, quality, gate);
  Status result;
  jpeg_compress_struct cinfo{};
  ErrorManager mgr;
  setUp(mgr);
  cinfo.err = &mgr.base;
  if (setjmp(mgr.jump)) {
    jpeg_destroy_compress(&cinfo);
    return errorf("jpeg: {}", mgr.message);
  }
  jpeg_create_compress(&cinfo);
  // The coefficients stay in memory (no limit from JPEGMEM), so their rows can be filled in any order.
  cinfo.mem->max_memory_to_use = 0;
  jpeg_stdio_dest(&cinfo, out);
  configure(cinfo, image.width, image.height, isGray(image), quality);
  int maxH = 1, maxV = 1;
  bands.components = cinfo.num_components;
  for (int ci = 0; ci < cinfo.num_components; ++ci) {
    maxH = std::max(maxH, cinfo.comp_info[ci].h_samp_factor);
    maxV = std::max(maxV, cinfo.comp_info[ci].v_samp_factor);
  }
  bands.bandRows = uint32_t(maxV) * DCTSIZE * kBandMCURows;
  bands.count = (size_t{image.height} + bands.bandRows - 1) / bands.bandRows;
  bands.done_.assign(bands.count, 0);
  JDIMENSION rounded[MAX_COMPONENTS] = {};
  for (int ci = 0; ci < cinfo.num_components; ++ci) {
    const jpeg_component_info& comp = cinfo.comp_info[ci];
    const JDIMENSION width = JDIMENSION((uint64_t{image.width} * comp.h_samp_factor + maxH * DCTSIZE - 1) / (maxH * DCTSIZE));
    const JDIMENSION height = JDIMENSION((uint64_t{image.height} * comp.v_samp_factor + maxV * DCTSIZE - 1) / (maxV * DCTSIZE));
    bands.widthInBlocks[ci] = width;
    bands.heightInBlocks[ci] = height;
    bands.blockRowsPerBand[ci] = JDIMENSION(kBandMCURows * comp.v_samp_factor);
    if (ci == 0) bands.mcuHeight0 = cinfo.num_components > 1 ? comp.v_samp_factor : 1;
    rounded[ci] = (height + comp.v_samp_factor - 1) / comp.v_samp_factor * comp.v_samp_factor;
    const JDIMENSION columns = (width + comp.h_samp_factor - 1) / comp.h_samp_factor * comp.h_samp_factor;
    bands.arrays[ci] = (*cinfo.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, FALSE,
                                                          columns, rounded[ci], rounded[ci]);
  }
  jpeg_write_coefficients(&cinfo, bands.arrays);
  bands.access = cinfo.mem->access_virt_barray;
  for (int ci = 0; ci < cinfo.num_components; ++ci) {
    if (cinfo.comp_info[ci].width_in_blocks != bands.widthInBlocks[ci] ||
        cinfo.comp_info[ci].height_in_blocks != bands.heightInBlocks[ci]) {
      jpeg_destroy_compress(&cinfo);
      return Error("jpeg: bands do not match the picture");
    }
    bands.rows[ci] = bands.access(reinterpret_cast<j_common_ptr>(&cinfo), bands.arrays[ci], 0, rounded[ci], TRUE);
  }
  cinfo.client_data = &bands;
  cinfo.mem->access_virt_barray = accessWhenReady;
  // One job entropy-codes (and encodes bands itself whenever it would wait
  // with none taken, so it finishes on however few threads); the others encode bands.
  parallel::forEach(std::max(2u, workers), std::max(2u, workers), [&](size_t job) {
    if (job > 0) {
      bands.run();
      return;
    }
    if (setjmp(mgr.jump)) {
      bands.fail(mgr.message);
      result = errorf("jpeg: {}", mgr.message);
      return;
    }
    jpeg_finish_compress(&cinfo);
  });
  jpeg_destroy_compress(&cinfo);
  return result;
}

}  // namespace

Status encodeJPEGInRows(const Image& image, FILE* out, int quality, RowGate* gate) {
  const bool gray = isGray(image);
  std::vector<uint8_t> rgba(size_t{image.width} * 4);
  std::vector<uint8_t> row(size_t{image.width} * (gray ? 1 : 3));
  jpeg_compress_struct cinfo{};
  ErrorManager mgr;
  setUp(mgr);
  cinfo.err = &mgr.base;
  if (setjmp(mgr.jump)) {
    jpeg_destroy_compress(&cinfo);
    return errorf("jpeg: {}", mgr.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  configure(cinfo, image.width, image.height, gray, quality);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    uint32_t y = cinfo.next_scanline;
    if (gate && !gate->waitFor(y + 1)) {
      jpeg_destroy_compress(&cinfo);
      return Error("jpeg: the picture could not be decoded");
    }
    JSAMPROW r = encoderRow(image, y, rgba.data(), row.data());
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return {};
}

Status encodeJPEGInBands(const Image& image, FILE* out, int quality, RowGate* gate, unsigned workers) {
  return encodeInBands(image, out, quality, gate, workers);
}

Status encodeJPEG(const Image& image, FILE* out, int quality, RowGate* gate) {
  const unsigned workers = parallel::availableWorkers();
  if (uint64_t{image.width} * image.height >= kBandedJPEGPixels && workers > 1) {
    return encodeInBands(image, out, quality, gate, workers);
  }
  return encodeJPEGInRows(image, out, quality, gate);
}

}  // namespace converter
