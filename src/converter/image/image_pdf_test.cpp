// Pictures as PDF pages: a JPEG's file is the page's picture as it stands,
// other pictures go in losslessly with their alpha, and the page is the
// picture's size at its stated resolution, else 96 DPI.
#include "converter/image/image_animation.h"
#include "converter/image/image_codecs.h"
#include "process/process.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace converter {
namespace {

using testing_support::runQuarvel;
using testing_support::ScratchDir;

// A picture of `width` x `height` with a gradient, of the model given.
Image gradient(uint32_t width, uint32_t height, PixelModel model) {
  Image image;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns an Image.
  EXPECT_TRUE(allocateImage(image, "test", width, height, model, 8));
  const size_t channels = image.channels();
  // Each channel runs 50 ahead of the one before and wraps at 256. With RGBA the alpha varies too:
  // the pixel at x 10, y 20 gets (70 + 60 + 150) % 256 = 24. The soft-mask test relies on this.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (size_t c = 0; c < channels; ++c) image.row(y)[x * channels + c] = uint8_t((x * 7 + y * 3 + c * 50) % 256);
  return image;
}

// Runs an encoder that writes to a FILE and returns its bytes. The stream must be closed before
// the buffer is read, since open_memstream settles the pointer and the length on a flush or close;
// the buffer is then the caller's to free.
std::string encoded(const Image& image, Status (*encode)(const Image&, FILE*)) {
  char* buffer = nullptr;
  size_t length = 0;
  FILE* out = ::open_memstream(&buffer, &length);
  EXPECT_TRUE(encode(image, out));
  std::fclose(out);
  std::string bytes(buffer, length);
  std::free(buffer);
  return bytes;
}

// Binds the third argument of encodeJPEG, so that the function fits the two-parameter pointer that
// encoded() takes.
Status jpegAt90(const Image& image, FILE* out) { return encodeJPEG(image, out, 90); }

// Returns the program's output, or on failure a text in angle brackets with its messages. A
// comparison with the expected output then fails and shows why, without a separate check at each
// call.
std::string run(const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
  process::Result r = process::run({program, args, std::nullopt, dir});
  return r.status ? r.output : "<" + program + " failed: " + r.messages() + ">";
}

// pdfimages -list's rows without its two heading lines, each cut to its first `columns` columns.
std::string imagesOf(const std::string& pdf, const std::string& dir, size_t columns = 9) {
  std::string list = run("pdfimages", {"-list", pdf}, dir), rows;
  size_t at = 0;
  for (int line = 0; at < list.size(); ++line) {
    const size_t end = list.find('\n', at);
    // The last line may lack its newline; the view then runs to the end of the list, and the next
    // statement moves past it to end the loop.
    std::string_view text(list.data() + at, (end == std::string::npos ? list.size() : end) - at);
    at = end == std::string::npos ? list.size() : end + 1;
    if (line < 2) continue;
    std::vector<std::string> words;
    for (size_t i = 0; i < text.size();) {
      // The columns are padded with runs of spaces, so each word starts at the next non-space.
      // Trailing spaces find none and end the row.
      const size_t from = text.find_first_not_of(' ', i);
      if (from == std::string_view::npos) break;
      const size_t to = std::min(text.find(' ', from), text.size());
      words.emplace_back(text.substr(from, to - from));
      i = to;
    }
    // The nine columns kept by default are page, number, type, width, height, colour, components,
    // bits and encoding. Those after them, such as object numbers and stream sizes, would tie the
    // tests to details of the PDF writer.
    for (size_t i = 0; i < words.size() && i < columns; ++i) rows += (i ? " " : "") + words[i];
    rows += "\n";
  }
  return rows;
}

std::string pageSize(const std::string& pdf, const std::string& dir) {
  const std::string info = run("pdfinfo", {pdf}, dir);
  const size_t at = info.find("Page size:");
  // Without the label the whole text is returned, so that a failed comparison shows what pdfinfo
  // said. Otherwise the 10 characters of the label and the padding are skipped and the rest of the
  // line is the answer.
  if (at == std::string::npos) return info;
  const size_t from = info.find_first_not_of(' ', at + 10);
  return info.substr(from, info.find('\n', from) - from);
}

TEST(ImagePdfTest, AJpegIsThePagesPictureAsItStandsAtItsStatedResolution) {
  ScratchDir dir;
  std::string jpeg = encoded(gradient(600, 300, PixelModel::RGB), jpegAt90);
  // Written before the header is patched, so this copy keeps the density fields as the encoder
  // left them and must come out at the default resolution.
  dir.write("plain.jpg", jpeg);
  // The JFIF header's density: 300 dots per inch.
  ASSERT_EQ(jpeg.substr(6, 5), std::string("JFIF\0", 5));
  // The start marker, the APP0 marker and the segment length take 6 bytes, the identifier 5 and
  // the version 2, which puts the unit at 13. The two densities follow as big-endian 16-bit
  // numbers: 0x012C is 300.
  jpeg[13] = 1;                                              // dots per inch
  jpeg[14] = 0x01, jpeg[15] = 0x2C, jpeg[16] = 0x01, jpeg[17] = 0x2C;  // 300 across and down
  dir.write("dense.jpg", jpeg);
  std::string out, err;
  ASSERT_EQ(runQuarvel({"plain.jpg", "dense.jpg", "--to", "pdf"}, dir.path(), &out, &err), 0) << err;
  EXPECT_EQ(imagesOf("plain.pdf", dir.path()), "1 0 image 600 300 rgb 3 8 jpeg\n");
  // 600 x 72 / 96 = 450 and 300 x 72 / 96 = 225; at 300 DPI the same pixels give 144 x 72.
  EXPECT_EQ(pageSize("plain.pdf", dir.path()), "450 x 225 pts");   // 96 DPI
  EXPECT_EQ(pageSize("dense.pdf", dir.path()), "144 x 72 pts");    // 300 DPI
  for (const std::string name : {"plain", "dense"}) {
    // With -all, pdfimages writes a JPEG stream out undecoded, so equal bytes show that the
    // picture was not compressed again.
    run("pdfimages", {"-all", name + ".pdf", name + "-out"}, dir.path());
    EXPECT_TRUE(dir.read(name + "-out-000.jpg") == dir.read(name + ".jpg")) << name;
  }
}

// The JPEG with an Exif block saying `orientation` put after its start marker.
std::string withOrientation(const std::string& jpeg, int orientation) {
  // The length is explicit because the literal holds NUL bytes. After the prefix comes a
  // little-endian TIFF header pointing to offset 8, then a directory of one entry: tag 0x0112,
  // type SHORT, count 1. The value follows, low byte first.
  std::string exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
  exif += char(orientation);
  exif += std::string(7, '\0');  // the value's padding, then no next directory
  // A JPEG segment's length counts its own two bytes but not the marker: 32 bytes of Exif give 34.
  const size_t length = exif.size() + 2;
  return jpeg.substr(0, 2) + "\xFF\xE1" + char(length >> 8) + char(length & 255) + exif + jpeg.substr(2);
}

TEST(ImagePdfTest, AJpegTurnedByExifTurnsThePageAndKeepsItsFile) {
  ScratchDir dir;
  // Wide as stored, its left half dark: a quarter turn clockwise makes it tall, its top half dark.
  Image image;
  ASSERT_TRUE(allocateImage(image, "test", 64, 32, PixelModel::Gray, 8));
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 64; ++x) image.row(y)[x] = x < 32 ? 0 : 255;
  const std::string jpeg = withOrientation(encoded(image, jpegAt90), 6);
  dir.write("turned.jpg", jpeg);
  std::string out, err;
  ASSERT_EQ(runQuarvel({"turned.jpg", "--to", "pdf"}, dir.path(), &out, &err), 0) << err;
  // Stored as 64 x 32 pixels, which is 48 x 24 points at 96 DPI; orientation 6 swaps the sides.
  EXPECT_EQ(pageSize("turned.pdf", dir.path()), "24 x 48 pts");
  run("pdfimages", {"-all", "turned.pdf", "out"}, dir.path());
  // The file comes back with its Exif block, so the turn lies in the page's drawing matrix and not
  // in the pixels.
  EXPECT_TRUE(dir.read("out-000.jpg") == jpeg);
  // Drawn at 96 DPI, one pixel of the page matches one of the picture. The probes at rows 8 and 56
  // lie well inside the dark and light halves, and the thresholds leave room for JPEG loss.
  run("pdftoppm", {"-r", "96", "-gray", "-singlefile", "turned.pdf", "page"}, dir.path());
  const std::string shown = run("identify", {"-format", "%wx%h %[fx:p{16,8}.r<0.5] %[fx:p{16,56}.r>0.5]", "page.pgm"}, dir.path());
  EXPECT_EQ(shown, "32x64 1 1");
}

TEST(ImagePdfTest, OtherPicturesGoInLosslesslyWithTheirAlpha) {
  ScratchDir dir;
  const Image rgba = gradient(200, 100, PixelModel::RGBA);
  dir.write("clear.png", encoded(rgba, encodePNG));
  dir.write("flat.png", encoded(gradient(40, 96, PixelModel::RGB), encodePNG));
  std::string out, err;
  ASSERT_EQ(runQuarvel({"clear.png", "flat.png", "--to", "pdf"}, dir.path(), &out, &err), 0) << err;
  EXPECT_EQ(out, "clear.png -> clear.pdf\nflat.png -> flat.pdf\n");
  // The alpha appears as a second row, an smask of one grey component; the opaque picture below
  // has no such row.
  EXPECT_EQ(imagesOf("clear.pdf", dir.path()), "1 0 image 200 100 rgb 3 8 image\n1 1 smask 200 100 gray 1 8 image\n");
  EXPECT_EQ(imagesOf("flat.pdf", dir.path()), "1 0 image 40 96 rgb 3 8 image\n");
  EXPECT_EQ(pageSize("flat.pdf", dir.path()), "30 x 72 pts");
  // The pixels come back as they went in.
  run("pdfimages", {"-png", "flat.pdf", "flat-out"}, dir.path());
  FILE* in = std::fopen(dir.file("flat-out-000.png").c_str(), "rb");
  ASSERT_TRUE(in);
  Expected<Image> back = decodePNG(in);
  // Closed before the assertion, which returns from the test on failure and would leave the file
  // open.
  std::fclose(in);
  ASSERT_TRUE(back);
  // Exact equality holds for the opaque picture: with alpha 255, premultiplying gives (v x 255 +
  // 127) / 255 = v. Partly transparent colours are rounded on the way, so they are not compared
  // here.
  EXPECT_TRUE(back->pixels == gradient(40, 96, PixelModel::RGB).pixels);
}

// A picture of `width` x `height` of one grey.
Image flat(uint32_t width, uint32_t height, uint8_t grey) {
  Image image;
  EXPECT_TRUE(allocateImage(image, "test", width, height, PixelModel::RGB, 8));
  // Filling bytes instead of pixels gives a grey because red, green and blue take the same value.
  std::fill(image.pixels.begin(), image.pixels.end(), grey);
  return image;
}

TEST(ImagePdfTest, APageSizeFitsThePictureAndCentresIt) {
  ScratchDir dir;
  const std::string jpeg = encoded(gradient(600, 300, PixelModel::RGB), jpegAt90);
  dir.write("wide.jpg", jpeg);
  dir.write("black.png", encoded(flat(60, 30, 0), encodePNG));
  std::string out, err;
  ASSERT_EQ(runQuarvel({"wide.jpg", "--to", "pdf", "--page-size", "a4"}, dir.path(), &out, &err), 0) << err;
  // 210 mm / 25.4 x 72 = 595.276 points and 297 mm gives 841.89; pdfinfo adds the name of the size
  // it recognises.
  EXPECT_EQ(pageSize("wide.pdf", dir.path()), "595.276 x 841.89 pts (A4)");
  run("pdfimages", {"-all", "wide.pdf", "wide-out"}, dir.path());
  EXPECT_TRUE(dir.read("wide-out-000.jpg") == jpeg);
  // 45 x 22.5 points at 96 DPI, enlarged to the letter page's width: 612 x 306, from 243 to 549 down the page.
  ASSERT_EQ(runQuarvel({"black.png", "--to", "pdf", "--page-size", "letter"}, dir.path(), &out, &err), 0) << err;
  EXPECT_EQ(pageSize("black.pdf", dir.path()), "612 x 792 pts (letter)");
  run("pdftoppm", {"-r", "72", "-gray", "-singlefile", "black.pdf", "page"}, dir.path());
  // At 72 DPI a pixel is a point. The first two probes must be black: the page's centre, and a
  // spot near the left edge 7 below the picture's top, which shows that it fills the width. The
  // other two lie 8 above and 8 below the picture and must be white.
  const std::string shown = run("identify", {"-format",
      "%wx%h %[fx:p{306,396}.r<0.1] %[fx:p{2,250}.r<0.1] %[fx:p{306,235}.r>0.9] %[fx:p{306,557}.r>0.9]", "page.pgm"}, dir.path());
  EXPECT_EQ(shown, "612x792 1 1 1 1");
  // A bad option value, or an option that does not suit the conversion, exits with 2; a picture
  // that cannot be converted exits with 1, as the broken SVG below does.
  EXPECT_EQ(runQuarvel({"black.png", "--to", "pdf", "--page-size", "a5"}, dir.path(), &out, &err), 2);
  EXPECT_EQ(err, "Error: --page-size: expected a4 or letter, got a5\n");
  EXPECT_EQ(runQuarvel({"black.png", "--to", "jpg", "--page-size", "a4"}, dir.path(), &out, &err), 2);
  EXPECT_EQ(err, "Error: --page-size does not apply to png -> jpg\n");
}

// An SVG's drawing stays vectors and its text stays text; a named page fits it.
TEST(ImagePdfTest, AnSvgBecomesAVectorPage) {
  ScratchDir dir;
  dir.write("d.svg",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\">"
            "<rect x=\"10\" y=\"10\" width=\"80\" height=\"40\" fill=\"#0000ff\"/>"
            "<text x=\"20\" y=\"80\" font-family=\"DejaVu Sans\" font-size=\"16\">Vector words</text></svg>");
  std::string out, err;
  ASSERT_EQ(runQuarvel({"d.svg", "--to", "pdf"}, dir.path(), &out, &err), 0) << err;
  EXPECT_EQ(out, "d.svg -> d.pdf\n");
  EXPECT_EQ(pageSize("d.pdf", dir.path()), "150 x 75 pts");
  // No rows means no raster picture in the PDF: the drawing was not rendered to pixels first.
  EXPECT_EQ(imagesOf("d.pdf", dir.path()), "");
  EXPECT_EQ(run("pdftotext", {"d.pdf", "-"}, dir.path()), "Vector words\n\n\f");
  // The rectangle drawn where it stands: 7.5 to 67.5 points across, 7.5 to 37.5 down.
  run("pdftoppm", {"-r", "72", "-singlefile", "d.pdf", "page"}, dir.path());
  // White is high in blue as well, so the probe inside the rectangle also asks for low red. The
  // second probe, right of the rectangle, must be blank page.
  EXPECT_EQ(run("identify", {"-format", "%[fx:p{30,20}.b>0.9&&p{30,20}.r<0.1] %[fx:p{100,20}.r>0.9]", "page.ppm"}, dir.path()),
            "1 1");
  ASSERT_EQ(runQuarvel({"d.svg", "--to", "pdf", "--page-size", "letter", "-o", "letter.pdf"}, dir.path(), &out, &err), 0) << err;
  EXPECT_EQ(pageSize("letter.pdf", dir.path()), "612 x 792 pts (letter)");
  EXPECT_EQ(run("pdftotext", {"letter.pdf", "-"}, dir.path()), "Vector words\n\n\f");
  dir.write("broken.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect");
  EXPECT_EQ(runQuarvel({"broken.svg", "--to", "pdf"}, dir.path(), &out, &err), 1);
  EXPECT_TRUE(err.starts_with("broken.svg: svg: ")) << err;
  // A failed conversion must leave no partial PDF behind.
  EXPECT_EQ(dir.read("broken.pdf"), "<missing>");
}

// Each frame of an animation and each page of a TIFF is a page of its own, of its own size.
TEST(ImagePdfTest, EveryFrameOrPageIsAPage) {
  ScratchDir dir;
  // Three different sizes, so that a page size carried over from the page before would show.
  const std::vector<Image> pages = {flat(96, 48, 0), flat(48, 96, 128), flat(192, 96, 255)};
  FILE* tiff = std::fopen(dir.file("pages.tiff").c_str(), "w+b");
  ASSERT_TRUE(tiff);
  ASSERT_TRUE(encodeTIFFPages(pages.size(), [&](size_t i) -> Expected<Image> { return pages[i]; }, tiff));
  std::fclose(tiff);
  char* buffer = nullptr;
  size_t length = 0;
  FILE* memory = nullptr;
  Animation animation;
  animation.width = 40, animation.height = 20;
  for (uint8_t grey : {0, 100, 200, 255}) {
    Image frame;
    ASSERT_TRUE(allocateImage(frame, "test", 40, 20, PixelModel::RGBA, 8));
    // Every fourth byte is alpha and stays 255, making the frames opaque; the other three carry
    // the grey.
    for (size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = i % 4 == 3 ? 255 : grey;
    animation.frames.push_back(std::move(frame));
    animation.delays.push_back(100);
  }
  memory = ::open_memstream(&buffer, &length);
  ASSERT_TRUE(encodeGIFAnimation(animation, memory));
  std::fclose(memory);
  dir.write("moving.gif", std::string(buffer, length));
  std::free(buffer);
  std::string out, err;
  ASSERT_EQ(runQuarvel({"pages.tiff", "moving.gif", "--to", "pdf"}, dir.path(), &out, &err), 0) << err;
  EXPECT_EQ(err.find("kept"), std::string::npos) << err;
  // Given a page range, pdfinfo lists a size for each page instead of one for the document.
  const std::string sizes = run("pdfinfo", {"-f", "1", "-l", "3", "pages.pdf"}, dir.path());
  EXPECT_NE(sizes.find("Pages:           3\n"), std::string::npos) << sizes;
  EXPECT_NE(sizes.find("Page    1 size:  72 x 36 pts\n"), std::string::npos) << sizes;
  EXPECT_NE(sizes.find("Page    2 size:  36 x 72 pts\n"), std::string::npos) << sizes;
  EXPECT_NE(sizes.find("Page    3 size:  144 x 72 pts\n"), std::string::npos) << sizes;
  EXPECT_NE(run("pdfinfo", {"moving.pdf"}, dir.path()).find("Pages:           4\n"), std::string::npos);
  // The frames' greys, one a page.
  run("pdftoppm", {"-r", "96", "-gray", "moving.pdf", "frame"}, dir.path());
  std::string greys;
  // The probe is the frame's centre. Adding 0.5 before int() rounds to the nearest grey level, so
  // the original values can be compared exactly.
  for (int i = 1; i <= 4; ++i) greys += run("identify", {"-format", "%[fx:int(p{20,10}.r*255+0.5)] ", "frame-" + std::to_string(i) + ".pgm"}, dir.path());
  EXPECT_EQ(greys, "0 100 200 255 ");
  // --pages chooses.
  ASSERT_EQ(runQuarvel({"moving.gif", "--to", "pdf", "--pages", "2-3", "-o", "two.pdf"}, dir.path(), &out, &err), 0) << err;
  EXPECT_NE(run("pdfinfo", {"two.pdf"}, dir.path()).find("Pages:           2\n"), std::string::npos);
}

}  // namespace
}  // namespace converter
