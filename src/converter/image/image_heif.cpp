// HEIF and HEIC through libheif, decoded in the decoders' child process
// (libheif and libde265 assert, and abort on a refused allocation): the
// primary image with its alpha, 8 bits per channel, rotated and mirrored as
// the container says (an Exif orientation inside the file is not applied, so
// nothing turns twice).
#include "converter/image/heif_library.h"
#include "converter/image/image_child.h"
#include "converter/image/image_codecs.h"
#include "converter/image/image_color.h"
#include "converter/image/image_isobmff.h"


#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

namespace converter {

namespace {

// readStream's bound.
constexpr size_t kMaxFileSize = size_t{1} << 30;

// The four deleters carry the function table because libheif's functions are reached through it,
// so each unique_ptr below must be given a deleter with `h` set.
struct ContextFree {
  const HeifLibrary* h;
  void operator()(heif_context* c) const { h->heif_context_free(c); }
};
struct HandleFree {
  const HeifLibrary* h;
  void operator()(heif_image_handle* i) const { h->heif_image_handle_release(i); }
};
struct ImageFree {
  const HeifLibrary* h;
  void operator()(heif_image* i) const { h->heif_image_release(i); }
};
struct OptionsFree {
  const HeifLibrary* h;
  void operator()(heif_decoding_options* o) const { h->heif_decoding_options_free(o); }
};

// The message pointer may be null, hence the fallback text.
Error heifError(const heif_error& e) { return errorf("heif: {}", e.message ? e.message : "decoding failed"); }

}  // namespace

// A missing libheif is told here, before a child is started for nothing.
Expected<Image> decodeHEIF(FILE* in) {
  if (Expected<const HeifLibrary*> library = heifLibrary(); !library) return std::move(library).error();
  return decodeInChild("heif", in, kMaxFileSize);
}

// Each libheif object is put in a unique_ptr as soon as its call has succeeded, so an early return
// releases what exists so far, in reverse order: image, options, handle, context.
Expected<Image> decodeHEIFInProcess(FILE* in) {
  Expected<const HeifLibrary*> library = heifLibrary();
  if (!library) return std::move(library).error();
  const HeifLibrary* h = *library;
  // Declared before the context because the context reads these bytes in place: they must stay
  // unchanged and outlive it.
  std::string data;
  QV_TRY(readStream(in, "heif", data, kMaxFileSize));
  // A file without a stated size passes on to the check of the primary image's handle below. That
  // check is needed in either case, as the first size in the file may belong to another image,
  // such as a tile or a thumbnail.
  if (auto stated = statedImageSize(data)) QV_TRY(checkImageSize("heif", stated->first, stated->second));
  std::unique_ptr<heif_context, ContextFree> context(h->heif_context_alloc(), ContextFree{h});
  if (!context) return Error("heif: out of memory");
  // hardware_concurrency may return 0 when the count is unknown, which becomes 1 here; 128 becomes
  // 64.
  h->heif_context_set_max_decoding_threads(context.get(),
                                           static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u)));
  heif_error e = h->heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr);
  if (e.code != heif_error_Ok) return heifError(e);
  heif_image_handle* rawHandle = nullptr;
  e = h->heif_context_get_primary_image_handle(context.get(), &rawHandle);
  if (e.code != heif_error_Ok) return heifError(e);
  std::unique_ptr<heif_image_handle, HandleFree> handle(rawHandle, HandleFree{h});
  // The getters return int. A negative value cast straight to uint64_t would turn into a huge one
  // (-1 into 2^64 - 1), so it is raised to 0 first.
  QV_TRY(checkImageSize("heif", uint64_t(std::max(h->heif_image_handle_get_width(handle.get()), 0)),
                        uint64_t(std::max(h->heif_image_handle_get_height(handle.get()), 0))));
  const bool alpha = h->heif_image_handle_has_alpha_channel(handle.get()) != 0;
  std::unique_ptr<heif_decoding_options, OptionsFree> options(h->heif_decoding_options_alloc(), OptionsFree{h});
  if (!options) return Error("heif: out of memory");
  // Deeper samples, such as 10-bit ones, are reduced to 8 bits to suit the interleaved layouts
  // asked for below; the depth is still verified after decoding.
  options->convert_hdr_to_8bit = 1;
  heif_image* rawImage = nullptr;
  e = h->heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                           alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
  if (e.code != heif_error_Ok) return heifError(e);
  std::unique_ptr<heif_image, ImageFree> decoded(rawImage, ImageFree{h});
  // The size is taken from the decoded image, not the handle, since this is the raster the rows
  // are copied from.
  const int width = h->heif_image_get_width(decoded.get(), heif_channel_interleaved);
  const int height = h->heif_image_get_height(decoded.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane = h->heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
  if (!plane || width <= 0 || height <= 0) return Error("heif: no picture was decoded");
  if (h->heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved) != 8) {
    return Error("heif: unexpected sample depth");
  }
  Image image;
  image.format = "heif";
  QV_TRY(allocateImage(image, "heif", uint64_t(width), uint64_t(height), alpha ? PixelModel::RGBA : PixelModel::RGB, 8));
  if (size_t(stride) < image.rowBytes()) return Error("heif: rows shorter than the picture");
  // Source rows may be padded, so the source advances by the stride while only the row's own bytes
  // are copied. With 5 RGB pixels and a stride of 16, row 2 starts at byte 32 and 15 bytes are
  // taken.
  for (uint32_t y = 0; y < image.height; ++y) std::memcpy(image.row(y), plane + size_t(stride) * y, image.rowBytes());
  const heif_color_profile_type profile = h->heif_image_handle_get_color_profile_type(handle.get());
  // Only these two types hold an ICC profile; with another type, or a profile that is empty or
  // cannot be read, the pixels stay as decoded.
  if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
    std::string icc(h->heif_image_handle_get_raw_color_profile_size(handle.get()), '\0');
    if (!icc.empty() && h->heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code == heif_error_Ok) {
      QV_TRY(convertToSRGB(image, icc));
    }
  }
  return image;
}

}  // namespace converter
