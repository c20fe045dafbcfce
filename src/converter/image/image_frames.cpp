/*
 * Writes chosen frames of an animation or pages of a TIFF in the shape the target can hold: one
 * animated file, one file of pages, or a numbered file for each picture. takesFirstOnly tells
 * whether the first picture alone will do; otherwise writePictures opens the source as Pictures,
 * checks the chosen numbers and hands over to one of three writers. These share that Pictures
 * object, which gives up each frame once and keeps a running pixel count for pages. An output is
 * committed only after its encoding has succeeded.
 */
#include "converter/image/image_frames.h"

#include "base/output_file.h"
#include "converter/image/image.h"
#include "converter/image/image_animation.h"
#include "converter/image/image_codecs.h"
#include "converter/image/image_metadata.h"
#include "converter/image/image_resample.h"

#include <algorithm>
#include <memory>

namespace converter {

namespace {

// The most output files held open until they are all written; past it they wait under hidden names.
constexpr size_t kOpenFiles = 64;

bool animates(const ImageFormat& writer) { return writer.encodeAnimation != nullptr; }
bool holdsPages(const ImageFormat& writer) { return writer.name == "tiff" || writer.name == "pdf"; }
// A PDF holds an animation's frames as pages too; a TIFF holds pages only.
bool holdsPicturesOf(const ImageFormat& writer, const Image& first) {
  // False for an animation going to TIFF, so by default only its first frame is written. Frames
  // chosen explicitly still become TIFF pages, because writePictures asks holdsPages instead.
  return writer.name == "pdf" || (writer.name == "tiff" && first.paged);
}

// P zero-padded to the width of `last`.
std::string numbered(uint32_t n, uint32_t last) { return fmt::format("{:0{}}", n, std::to_string(last).size()); }

// The pictures of a file by number from 1: an animation's frames, decoded
// together once, or a TIFF's pages, read one at a time.
class Pictures {
 public:
  static Expected<Pictures> open(FILE* in, const Image& first, const ImageFormat& reader) {
    Pictures p;
    p.codec_ = reader.name;
    if (first.paged) {
      Expected<std::unique_ptr<TIFFPages>> pages = TIFFPages::open(in);
      if (!pages) return decodingError(reader, std::move(pages).error());
      p.pages_ = std::move(*pages);
      return p;
    }
    // Reached, for example, when picture 2 of a png is asked for: the source is not paged and its
    // row has no animation decoder.
    if (!reader.decodeAnimation) return kindError(ErrorKind::kUnsupported, "{}: frames cannot be read", reader.name);
    Expected<Animation> animation = reader.decodeAnimation(in);
    if (!animation) return decodingError(reader, std::move(animation).error());
    p.animation_ = std::move(*animation);
    return p;
  }

  bool paged() const { return pages_ != nullptr; }
  std::string_view codec() const { return codec_; }
  std::string_view unit() const { return paged() ? "page" : "frame"; }
  uint32_t count() const { return paged() ? pages_->count() : uint32_t(animation_->frames.size()); }
  uint32_t loops() const { return paged() ? 0 : animation_->loops; }
  // Numbers count from 1, so frame 1 has its delay at index 0. The range is not checked here;
  // callers must keep n within count().
  uint32_t delay(uint32_t n) const { return paged() ? kPageDelayMs : animation_->delays[n - 1]; }
  // Picture n (from 1); an animation's frame is handed over, so each is taken once.
  Expected<Image> take(uint32_t n) {
    if (n < 1 || n > count()) return errorf("{}: no {} {}", codec_, unit(), n);
    // The move leaves count() unchanged, so a second take of the same number would return whatever
    // the move left behind, with no error.
    if (!paged()) return std::move(animation_->frames[n - 1]);
    // Pages are read one at a time, but not without end: their pixels
    // together are held to kPagePixelsFactor times the picture bound, each
    // page counted before it is decoded.
    Expected<uint64_t> pixels = pages_->pixels(n);
    if (!pixels) return decodingError(codec_, std::move(pixels).error());
    // The sum lasts as long as the object and is never lowered when a page is freed: it limits the
    // total decoding work, not the memory in use. A page taken twice counts twice.
    pagePixels_ += *pixels;
    if (pagePixels_ > kPagePixelsFactor * imagePixelLimit()) {
      return decodingError(codec_, kindError(ErrorKind::kTooLarge, "{}: pages are too large: more than {} pixels in all",
                                             codec_, kPagePixelsFactor * imagePixelLimit()));
    }
    Expected<Image> page = pages_->page(n);
    if (!page) return decodingError(codec_, std::move(page).error());
    return page;
  }
  // The animation itself, when the pictures are an animation's frames.
  Animation* animation() { return animation_ ? &*animation_ : nullptr; }

 private:
  static Error decodingError(const ImageFormat& reader, Error error) { return decodingError(reader.name, std::move(error)); }
  // Gives failures of the decoders the same context whether they arise in open or in take, such as
  // "decoding image (tiff)".
  static Error decodingError(std::string_view codec, Error error) {
    return wrapError(fmt::format("decoding image ({})", codec), std::move(error).orKind(ErrorKind::kBadInput));
  }

  std::string_view codec_;
  // After a successful open exactly one of animation_ and pages_ is set. paged() looks at pages_
  // alone, and the accessors then dereference animation_ without a check, so this must hold.
  std::optional<Animation> animation_;
  std::unique_ptr<TIFFPages> pages_;
  uint64_t pagePixels_ = 0;
};

Expected<Image> resized(Image image, const Settings& settings) {
  if (!settings.resize) return image;
  Expected<Image> out = resizeImage(std::move(image), *settings.resize);
  if (!out) return wrapError("resizing image", std::move(out).error());
  return out;
}

// The chosen pages as frames: each on a transparent canvas of the largest,
// at its top left. Their pixels are counted against the bound as they are
// read, and the canvas before it is made.
Expected<Animation> pagesAsAnimation(Pictures& pictures, const std::vector<uint32_t>& chosen) {
  // Two passes are needed: the canvas size is known only once each chosen page has been read.
  // Pages of 100x200 and 150x80 give canvases of 150x200, the first page leaving 50 columns free
  // at its right.
  std::vector<Image> pages;
  uint64_t pixels = 0;
  uint32_t width = 0, height = 0;
  for (uint32_t n : chosen) {
    Expected<Image> page = pictures.take(n);
    if (!page) return std::move(page).error();
    // Widened before multiplying, since 70000 x 70000 is 4,900,000,000 and would wrap in 32 bits.
    // The limit tested next is the plain picture limit, not the multiple used in take, as these
    // pages are all held in memory together.
    pixels += uint64_t{page->width} * page->height;
    if (pixels > imagePixelLimit()) {
      return kindError(ErrorKind::kTooLarge, "{}: pages are too large: more than {} pixels in all", pictures.codec(),
                       imagePixelLimit());
    }
    width = std::max(width, page->width), height = std::max(height, page->height);
    pages.push_back(std::move(*page));
  }
  // The page sum above does not bound the canvases: pages of 1x10000 and 10000x1 add up to 20,000
  // pixels, yet each needs a canvas of 100,000,000.
  QV_TRY(checkAnimationSize(pictures.codec(), width, height, pages.size()));
  Animation animation;
  animation.width = width, animation.height = height;
  for (Image& page : pages) {
    Image frame;
    QV_TRY(allocateImage(frame, pictures.codec(), width, height, PixelModel::RGBA, 8));
    frame.format = page.format;
    for (uint32_t y = 0; y < page.height; ++y) rowToRGBA8(page, y, frame.row(y));
    // Frees each page as soon as it is copied, so memory holds the finished canvases and the pages
    // still to come rather than both full sets.
    page = Image();
    animation.frames.push_back(std::move(frame));
    animation.delays.push_back(kPageDelayMs);
  }
  return animation;
}

Status writeAnimation(const Conversion& job, Pictures& pictures, const ImageFormat& writer,
                      const std::vector<uint32_t>& chosen, const ImageMetadata& metadata) {
  Animation animation;
  if (Animation* frames = pictures.animation()) {
    animation.width = frames->width, animation.height = frames->height, animation.loops = frames->loops;
    // Takes frames directly instead of through take, relying on writePictures for the range check.
    // Each kept frame brings its own delay, and those of skipped frames are lost: choosing 1 and 3
    // from delays 100, 50 and 200 gives 100 and 200.
    for (uint32_t n : chosen) {
      animation.delays.push_back(pictures.delay(n));
      animation.frames.push_back(std::move(frames->frames[n - 1]));
    }
    *frames = Animation();
  } else {
    Expected<Animation> pages = pagesAsAnimation(pictures, chosen);
    if (!pages) return std::move(pages).error();
    animation = std::move(*pages);
  }
  if (job.settings.resize) {
    Status done = resizeAnimation(animation, *job.settings.resize);
    if (!done) return wrapError("resizing image", std::move(done).error());
  }
  if (!metadata.exif.empty()) job.warn(fmt::format("metadata dropped: an animated {} is written without EXIF", writer.name));
  if (!metadata.xmp.empty()) job.warn(fmt::format("metadata dropped: an animated {} is written without XMP", writer.name));
  // libavif writes no loop count; a sequence without one repeats.
  if (writer.name == "avif" && animation.loops != 0) {
    job.warn(fmt::format("the loop count is not kept (played {} times; the AVIF sequence repeats)", animation.loops));
  }
  // The output is created only now, so a failure to read or resize the pictures returns before any
  // file is opened. A failed encode returns before commit.
  Expected<files::OutputFile> file = files::OutputFile::create(job.output, 0666);
  if (!file) return wrapError("creating output", std::move(file).error());
  QV_TRY(encodeImageInto(*file, [&](FILE* out) { return writer.encodeAnimation(animation, out, job.settings); }));
  return file->commit();
}

// Picture n resized, with the metadata fitted to it.
Expected<Image> prepared(const Conversion& job, Pictures& pictures, uint32_t n, const ImageFormat& writer,
                         const ImageMetadata& metadata) {
  Expected<Image> picture = pictures.take(n);
  if (!picture) return picture;
  picture = resized(std::move(*picture), job.settings);
  if (!picture) return picture;
  // Has to follow the resize, because the metadata is fitted to the dimensions actually written: a
  // 4000x3000 picture resized to 800x600 passes 800 and 600.
  if (!metadata.empty()) {
    picture->metadata = fitMetadata(metadata, writer.name, picture->width, picture->height,
                                    [&](std::string text) { job.warn(std::move(text)); });
  }
  return picture;
}

Status writePages(const Conversion& job, Pictures& pictures, const ImageFormat& writer, const std::vector<uint32_t>& chosen,
                  const ImageMetadata& metadata) {
  Expected<files::OutputFile> file = files::OutputFile::create(job.output, 0666);
  if (!file) return wrapError("creating output", std::move(file).error());
  QV_TRY(encodeImageInto(*file, [&](FILE* out) {
    // The encoder pulls pages through this callback, so a picture is decoded only when asked for.
    // Here i is a position in `chosen`, not a picture number: with 3 and 5 chosen, page(1) takes
    // picture 5. Each index should be asked for once, since taking a frame uses it up. Progress
    // for four pages runs 0, 0.25, 0.5, 0.75.
    const auto page = [&](size_t i) -> Expected<Image> {
      if (job.progress) job.progress(double(i) / double(chosen.size()));
      // The metadata goes with the first page.
      return prepared(job, pictures, chosen[i], writer, i == 0 ? metadata : ImageMetadata());
    };
    if (writer.name == "pdf") return encodePDFPages(chosen.size(), page, out, job.settings);
    return encodeTIFFPages(chosen.size(), page, out);
  }));
  return file->commit();
}

Status writeOnePerPicture(const Conversion& job, Pictures& pictures, const ImageFormat& writer,
                          const std::vector<uint32_t>& chosen, const ImageMetadata& metadata) {
  // Writes one picture and returns its file uncommitted, leaving the moment of commit to the
  // caller. The picture is prepared before the file is created, so a decoding error creates
  // nothing for it. Unlike in writePages, each file gets the metadata.
  auto encodeTo = [&](const std::string& path, uint32_t n, bool closeAfter) -> Expected<files::OutputFile> {
    Expected<Image> picture = prepared(job, pictures, n, writer, metadata);
    if (!picture) return std::move(picture).error();
    Expected<files::OutputFile> file = files::OutputFile::create(path, 0666);
    if (!file) return wrapError("creating output", std::move(file).error());
    QV_TRY(encodeImageInto(*file, [&](FILE* out) { return writer.encode(*picture, out, job.settings); }));
    if (closeAfter) QV_TRY(file->closeDescriptor());
    return file;
  };
  // A single picture goes to the job's own output name, without a number.
  if (chosen.size() == 1) {
    Expected<files::OutputFile> file = encodeTo(job.output, chosen[0], false);
    if (!file) return std::move(file).error();
    return file->commit();
  }
  // Every name reserved first, every file committed once all are written.
  std::vector<std::string> names;
  // Runs through before any picture is decoded, so an output that can name only one file is
  // refused with nothing written. The suffix is the picture's own number, padded to the width of
  // the last one: 2 and 10 give "-02" and "-10".
  for (uint32_t n : chosen) {
    names.push_back(job.nameOutput("-" + numbered(n, chosen.back())));
    if (names.back().empty()) {
      return kindError(ErrorKind::kUnsupported, "{}: {} {}s are chosen, one picture each; the output names one file",
                       pictures.codec(), chosen.size(), pictures.unit());
    }
  }
  std::vector<files::OutputFile> files;
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (job.progress) job.progress(double(i) / double(chosen.size()));
    // The choice is made for the whole batch: with 64 pictures all files stay open until the
    // commits, with 65 each is closed right after it is written.
    Expected<files::OutputFile> file = encodeTo(names[i], chosen[i], chosen.size() > kOpenFiles);
    if (!file) return std::move(file).error();
    files.push_back(std::move(*file));
  }
  // Starts only when each picture has been encoded, so a bad one among them leaves none committed.
  // Commits run in order and stop at the first failure; job.wrote is told of a file only after its
  // own commit.
  for (files::OutputFile& file : files) {
    QV_TRY(file.commit());
    job.wrote(file.path());
  }
  return {};
}

}  // namespace

// With no choice made, a 10-frame GIF is answered true for png and false for webp. Choosing just
// picture 1 of it gives the same answers. Any other choice is false, even for a file with one
// picture, so that writePictures can report a number that does not exist.
bool takesFirstOnly(const Image& first, const ImageFormat& writer, const std::optional<std::vector<uint32_t>>& chosen) {
  const bool onePicture = !animates(writer) && !holdsPicturesOf(writer, first);
  if (!chosen) return first.frames <= 1 || onePicture;
  return chosen->size() == 1 && chosen->front() == 1 && (onePicture || first.frames <= 1);
}

Status writePictures(const Conversion& job, FILE* in, const Image& first, const ImageFormat& reader,
                     const ImageFormat& writer, const std::optional<std::vector<uint32_t>>& chosen,
                     const ImageMetadata& metadata) {
  Expected<Pictures> pictures = Pictures::open(in, first, reader);
  if (!pictures) return std::move(pictures).error();
  std::vector<uint32_t> all;
  if (!chosen) {
    for (uint32_t n = 1; n <= pictures->count(); ++n) all.push_back(n);
  }
  // The numbers must rise without repeats. Only the last is compared with the count, which covers
  // the others just when it is the largest, and a repeated frame would already have been moved
  // out.
  const std::vector<uint32_t>& wanted = chosen ? *chosen : all;
  // A frame read here past the count the first reading gave (damage after it) is not there.
  if (wanted.empty() || wanted.back() > pictures->count()) {
    return kindError(ErrorKind::kBadInput, "{}: no {} {}; the file holds {}", reader.name, pictures->unit(),
                     wanted.empty() ? 0 : wanted.back(), pictures->count());
  }
  if (animates(writer)) return writeAnimation(job, *pictures, writer, wanted, metadata);
  if (holdsPages(writer)) return writePages(job, *pictures, writer, wanted, metadata);
  // Left for writers that neither animate nor hold pages. It calls writer.encode without a null
  // check, so rows with no encoder, such as heif or mp4, must not be passed in.
  return writeOnePerPicture(job, *pictures, writer, wanted, metadata);
}

}  // namespace converter
