// JPEG through libjpeg-turbo, streamed from and to the file.
#include "converter/image/image_codecs.h"
#include "converter/image/image_color.h"
#include "converter/image/image_orientation.h"

#include <cstdio>
#include <cstdlib>
#include <csetjmp>
#include <jpeglib.h>
#include <jerror.h>

#include <optional>
#include <string>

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

Status encodeJPEG(const Image& image, FILE* out, int quality, RowGate* gate) {
  const bool gray = image.model == PixelModel::Gray && image.depth == 8;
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
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = gray ? 1 : 3;
  cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const bool direct = gray || (image.model == PixelModel::RGB && image.depth == 8);
  while (cinfo.next_scanline < cinfo.image_height) {
    uint32_t y = cinfo.next_scanline;
    if (gate && !gate->waitFor(y + 1)) {
      jpeg_destroy_compress(&cinfo);
      return Error("jpeg: the picture could not be decoded");
    }
    JSAMPROW r;
    if (direct) {
      r = const_cast<JSAMPROW>(image.row(y));
    } else {
      rowToRGBA8(image, y, rgba.data());
      for (uint32_t x = 0; x < image.width; ++x) {
        const uint8_t* p = &rgba[4 * x];
        // Transparent parts come out as if laid over black.
        for (int k = 0; k < 3; ++k) row[3 * x + k] = static_cast<uint8_t>((p[k] * p[3] + 127) / 255);
      }
      r = row.data();
    }
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return {};
}

}  // namespace converter
