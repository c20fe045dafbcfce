// convertImage end to end: decoding by content and by extension, the
// targets, and the errors.
#include "converter/image/image.h"

#include "base/files.h"
#include "converter/image/image_codecs.h"
#include "testing/scoped_env.h"
#include "testing/scratch.h"
#include "testing/temporaries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <set>

namespace converter {
namespace {

using testing_support::readFile;
using testing_support::ScopedEnv;
using testing_support::ScratchDir;

// The pattern gives each position its own colour at the default size: red reaches 230 and green
// 225 without wrapping, while blue is x * y modulo 256, so 23 * 15 = 345 is stored as 89. Calling
// it again with the same size yields equal pixels, which is how the tests get their expected
// picture.
Image picture(uint32_t w = 24, uint32_t h = 16) {
  Image image;
  image.model = PixelModel::RGB;
  image.width = w;
  image.height = h;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      image.pixels.insert(image.pixels.end(), {uint8_t(x * 10), uint8_t(y * 15), uint8_t(x * y)});
    }
  }
  return image;
}

// Returns the path even when the encoder fails, because a fatal ASSERT cannot be used in a
// function that returns a value; the EXPECT still marks the test as failed.
std::string write(const ScratchDir& scratch, const std::string& name, const Image& image,
                  Status (*encode)(const Image&, FILE*)) {
  std::string path = scratch.file(name);
  FILE* f = std::fopen(path.c_str(), "w+b");
  EXPECT_TRUE(encode(image, f));
  std::fclose(f);
  return path;
}

// Reads a result back through decodeImage, which picks the decoder itself; the format it reports
// is dropped.
Expected<Image> decodePath(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Error("missing " + path);
  std::string format;
  Expected<Image> image = decodeImage(f, &format);
  std::fclose(f);
  return image;
}

// Members are built in the order they are declared, so the scratch directory must come first: the
// directories and the three environment variables all take their paths from it.
class ConvertImageTest : public ::testing::Test {
 protected:
  std::string bin() const { return scratch.path() + "/bin"; }
  std::string tmp() const { return scratch.path() + "/tmp"; }
  std::string pngFile(const std::string& name = "in.png") { return write(scratch, name, picture(), encodePNG); }

  ScratchDir scratch;
  // The initializer is run for its side effect. Joined by &&, the second directory is made only if
  // the first was newly created.
  bool madeDirs = std::filesystem::create_directories(scratch.path() + "/tmp") &&
                  std::filesystem::create_directories(scratch.path() + "/bin");
  ScopedEnv home{"HOME", scratch.path() + "/home"};
  // The directory named by PATH is created empty, so a conversion that looked up a helper program
  // by name would find none.
  ScopedEnv path{"PATH", bin()};
  ScopedEnv tmpdir{"TMPDIR", tmp()};
};

TEST_F(ConvertImageTest, ContentDecidesTheDecoder) {
  // PNG bytes under a .jpg name: a decoder chosen by extension would fail on them. PNG loses
  // nothing, so the pixels can be compared exactly after the round trip.
  std::string misnamed = write(scratch, "picture.jpg", picture(), encodePNG);
  ASSERT_TRUE(convertImage(conversionOf(misnamed, scratch.file("out.png"), "png")));
  Expected<Image> back = decodePath(scratch.file("out.png"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, picture().pixels);
}

TEST_F(ConvertImageTest, TargetsAreCaseInsensitiveAndAliasesAccepted) {
  std::string in = pngFile();
  struct Case {
    const char* target;
    // A C string, so the comparison ends before the first zero byte; for TIFF that leaves "II*",
    // the little-endian byte order mark and the low byte of the version.
    const char* magic;
  } cases[] = {{"PNG", "\x89PNG"}, {"jpeg", "\xff\xd8"}, {"JPG", "\xff\xd8"}, {"tif", "II*"}, {"TIFF", "II*"},
               {"gif", "GIF8"}, {"bmp", "BM"}};
  for (const Case& c : cases) {
    std::string out = scratch.file(std::string("out.") + c.target);
    Status s = convertImage(conversionOf(in, out, c.target));
    ASSERT_TRUE(s) << c.target << ": " << s.error().text();
    EXPECT_TRUE(readFile(out).starts_with(c.magic)) << c.target;
  }
}

TEST_F(ConvertImageTest, PngToJpegDecodesAndEncodesAtOnce) {
  // Tall enough for many batches of rows to pass between the two threads.
  std::string in = write(scratch, "tall.png", picture(40, 301), encodePNG);
  std::string out = scratch.file("tall.jpg");
  ASSERT_TRUE(convertImage(conversionOf(in, out, "jpg")));
  // The same picture encoded in one go at quality 92 must match byte for byte, which shows that
  // the threaded path keeps every row in its order and uses that quality.
  std::string direct = scratch.file("direct.jpg");
  FILE* f = std::fopen(direct.c_str(), "w+b");
  ASSERT_TRUE(encodeJPEG(picture(40, 301), f, 92));
  std::fclose(f);
  EXPECT_TRUE(readFile(out) == readFile(direct));

  // A PNG that breaks off part way fails as a decoding error and leaves an existing output alone.
  std::string bytes = readFile(in);
  // Two thirds of the file keeps the signature and the header, so the PNG decoder is chosen and
  // gets started before its data runs out.
  std::string broken = scratch.write("broken.png", bytes.substr(0, bytes.size() * 2 / 3));
  std::string existing = scratch.write("broken.jpg", "keep me");
  Status s = convertImage(conversionOf(broken, existing, "jpeg"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "decoding image (png): png: end of stream");
  EXPECT_EQ(readFile(existing), "keep me");
}

TEST_F(ConvertImageTest, OutputIsCreatedWith0666LessTheUmask) {
  std::string in = pngFile();
  // The mask belongs to the whole process, so the old one is kept to be put back. With 022 the
  // mode is 0666 & ~022 = 0644; with 0 all of 0666 remains.
  mode_t old = ::umask(022);
  ASSERT_TRUE(convertImage(conversionOf(in, scratch.file("a.bmp"), "bmp")));
  ::umask(0);
  ASSERT_TRUE(convertImage(conversionOf(in, scratch.file("b.gif"), "gif")));
  ::umask(old);
  struct stat a{}, b{};
  ::stat(scratch.file("a.bmp").c_str(), &a);
  ::stat(scratch.file("b.gif").c_str(), &b);
  EXPECT_EQ(a.st_mode & 0777, 0644u);
  EXPECT_EQ(b.st_mode & 0777, 0666u);
}

TEST_F(ConvertImageTest, UnsupportedTargetRemovesTheOutput) {
  std::string out = scratch.file("out.xyz");
  // The input is a valid PNG, so only the target can cause the failure. The name is given in
  // capitals and comes back in lower case in the message.
  Status s = convertImage(conversionOf(pngFile(), out, "XYZ"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "unsupported image target format: xyz");
  EXPECT_FALSE(files::exists(out));
}

TEST_F(ConvertImageTest, InputErrors) {
  std::string missing = scratch.file("missing.png");
  Status s = convertImage(conversionOf(missing, scratch.file("out.jpg"), "jpg"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "opening image: open " + missing + ": No such file or directory");

  // Unreadable files of the formats read by extension too: the decoder's own reason, and no output.
  struct Case {
    const char* name;
    // Samples holding zero bytes are built with an explicit length, since a bare literal would end
    // at the first of them. Their literals are split after \x18 and \x14 because the f of "ftyp"
    // is a hex digit and would be taken into the escape. The lengths agree with the box sizes:
    // 0x18 = 24 and 0x14 = 20.
    std::string bytes;
    const char* error;
  } cases[] = {
      {"Photo.HEIC", "", "decoding image (): heif: Invalid input: No 'ftyp' box"},
      {"a.heif", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24), "decoding image (heif): heif: Invalid input: No 'meta' box"},
      {"x.avif", std::string("\0\0\0\x14" "ftypavif\0\0\0\0avif", 20), "decoding image (avif): avif: Truncated data"},
      {"logo.svg", "<svg width='10' height='10'><rect", "decoding image (svg): svg: XML parse error: Error domain 1 code 77 on line 1 column 34 of data: Premature end of data in tag svg line 1"},
      {"plain.svg", "not a drawing", "decoding image (): svg: XML parse error: Error domain 1 code 4 on line 1 column 1 of data: Start tag expected, '<' not found"},
      {"art.psd", std::string("8BPS\0\1", 6), "decoding image (psd): psd: unexpected end of file"},
      {"icon.ico", std::string("\0\0\1\0\1\0", 6), "decoding image (): ico: unexpected end of file"},
      {"odd.xyz", "\x89PNG", "decoding image (): unable to decode image: "},
  };
  for (const Case& c : cases) {
    std::string in = scratch.write(c.name, c.bytes);
    // The reason must not depend on the target. The output paths are shared by all cases, so a
    // file left by one case would also show in the next.
    for (const char* target : {"png", "ico", "webp"}) {
      std::string out = scratch.file(std::string("out.") + target);
      Status r = convertImage(conversionOf(in, out, target));
      ASSERT_FALSE(r) << c.name;
      // Only the start is compared, because some messages go on with text that varies, such as the
      // path of odd.xyz in its scratch directory.
      EXPECT_TRUE(r.error().text().starts_with(c.error)) << c.name << ": " << r.error().text();
      EXPECT_FALSE(files::exists(out));
    }
  }
}

TEST_F(ConvertImageTest, UncreatableOutput) {
  std::string out = scratch.file("no/such/dir/out.png");
  Status s = convertImage(conversionOf(pngFile(), out, "png"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "creating output: open " + out + ": No such file or directory");
}

TEST_F(ConvertImageTest, ExtensionFallbackReadsABmpWithNonZeroReservedBytes) {
  std::string bmp = readFile(write(scratch, "a.bmp", picture(), encodeBMP));
  // Byte 6 is the first of the four reserved bytes that follow the file size in a BMP header.
  // Changing it leaves the picture intact but defeats recognition by content, so the .BMP
  // extension has to choose the decoder.
  bmp[6] = 'Q';
  std::string odd = scratch.write("Odd.BMP", bmp);
  ASSERT_TRUE(convertImage(conversionOf(odd, scratch.file("odd.png"), "png")));
  EXPECT_EQ(decodePath(scratch.file("odd.png"))->pixels, picture().pixels);
  // Named anything else, the same bytes match no decoder.
  std::string other = scratch.write("odd.dat", bmp);
  Status s = convertImage(conversionOf(other, scratch.file("x.png"), "png"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "decoding image (): unable to decode image: " + other);
}

// Hand-made hostile files.
std::string pngChunk(const std::string& type, const std::string& data) {
  // Builds length, type, data and checksum. The length counts the data alone, while the CRC covers
  // type and data, hence the start at offset 4 and the 4 added to the size. An empty IEND is 12
  // bytes long with a length of 0.
  std::string out;
  uint32_t n = static_cast<uint32_t>(data.size());
  out += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  out += type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + 4), static_cast<uInt>(4 + data.size()));
  out += {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
  return out;
}

// PNG stores its numbers with the high byte first, BMP and the TIFF files patched here with the
// low byte first.
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string le16(uint16_t v) { return {char(v), char(v >> 8)}; }

// The chunks are well formed with correct checksums, so the size is what gets refused: 100000 x
// 100000 is 10000000000 pixels against a limit of 268435456.
std::string hugePng() {
  std::string ihdr = be32(100000) + be32(100000) + std::string("\x08\x06\0\0\0", 5);
  return "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", ihdr) + pngChunk("IDAT", std::string("x\x9c\x03\0\0\0\0\1", 8)) +
         pngChunk("IEND", "");
}

// The default offset of 54 is the 14-byte file header plus the 40-byte info header. Signed sizes
// pass through uint32_t to keep their bit pattern, so a height of -16384, meaning rows stored from
// the top, is written as 0xffffc000.
std::string bmpHeader(int32_t width, int32_t height, uint16_t bpp, uint32_t compression = 0, uint32_t offset = 54) {
  std::string info = le32(40) + le32(uint32_t(width)) + le32(uint32_t(height)) + le16(1) + le16(bpp) +
                     le32(compression) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0);
  return "BM" + le32(0) + le32(0) + le32(offset) + info;
}

TEST_F(ConvertImageTest, HostileImagesFailCleanly) {
  std::string gifBytes = readFile(write(scratch, "ok.gif", picture(64, 64), encodeGIF));
  std::string badLzw = gifBytes;
  // Past the header, the palette and the image descriptor: garble the LZW data.
  for (size_t i = 13 + 3 * 256 + 10 + 2; i < badLzw.size() - 1; ++i) badLzw[i] = char(0xff);
  std::string tiffBytes = readFile(write(scratch, "ok.tiff", picture(), encodeTIFF));
  std::string brokenTiff = tiffBytes;
  brokenTiff.replace(4, 4, le32(0x7ffffff0));  // first directory far past the end
  // encodeJPEG also takes a quality, so a lambda without captures, which converts to the plain
  // function pointer that write expects, supplies it.
  std::string jpegBytes = readFile(write(scratch, "ok.jpg", picture(), [](const Image& i, FILE* f) { return encodeJPEG(i, f, 92); }));
  std::string pngBytes = readFile(pngFile());

  // Some cases sit right at an edge. INT32_MIN has no positive counterpart in 32 bits, so that
  // height cannot simply be negated. The 16384 x 16384 picture has exactly 268435456 pixels,
  // passes the size limit and fails only for want of data. The RLE file places its data at 54 +
  // 1024, after a palette of 256 entries of 4 bytes.
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // expected text, or the start of it
  } cases[] = {
      {"huge.png", hugePng(), "decoding image (png): png: image is too large: 100000 x 100000 pixels (at most 268435456)"},
      {"bad.gif", badLzw, "decoding image (gif): gif: Image is defective, decoding aborted"},
      {"broken.tiff", brokenTiff, "decoding image (tiff): tiff: "},
      {"short.jpg", jpegBytes.substr(0, jpegBytes.size() / 2), "decoding image (jpeg): jpeg: Premature end of JPEG file"},
      {"short.png", pngBytes.substr(0, pngBytes.size() - 30), "decoding image (png): png: end of stream"},
      {"neg.bmp", bmpHeader(4, INT32_MIN, 24), "decoding image (bmp): bmp: invalid height -2147483648"},
      {"wide.bmp", bmpHeader(1 << 30, 1 << 30, 24), "decoding image (bmp): bmp: image is too large: 1073741824 x 1073741824 pixels (at most 268435456)"},
      {"tall.bmp", bmpHeader(16384, -16384, 32) + "tiny", "decoding image (bmp): bmp: unexpected end of file"},
      {"rle.bmp", bmpHeader(16, 16, 8, 1, 54 + 1024) + std::string(1024, '\0') + "\x05", "decoding image (bmp): bmp: unexpected end of file"},
      {"bits.bmp", bmpHeader(4, 4, 7), "decoding image (bmp): bmp: unsupported 7 bits per pixel"},
      {"zero.bmp", bmpHeader(0, 4, 24), "decoding image (bmp): bmp: invalid size 0 x 4"},
  };
  for (const Case& c : cases) {
    std::string in = scratch.write(c.name, c.bytes);
    // Appending .png to the whole name, as in huge.png.png, keeps the output apart from the input,
    // so finding no file there really means that nothing was left behind.
    std::string out = scratch.file(std::string(c.name) + ".png");
    Status s = convertImage(conversionOf(in, out, "png"));
    ASSERT_FALSE(s) << c.name;
    EXPECT_TRUE(s.error().text().starts_with(c.error)) << c.name << ": " << s.error().text();
    EXPECT_FALSE(files::exists(out)) << c.name;
  }
}

TEST(ImageDecoders, RefuseHugeImagesBeforeAllocating) {
  std::string png = hugePng();
  FILE* f = fmemopen(png.data(), png.size(), "rb");
  // Calling the decoder directly shows that the limit is its own; the message lacks the "decoding
  // image (png): " that convertImage puts in front.
  Expected<Image> image = decodePNG(f);
  std::fclose(f);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().text(), "png: image is too large: 100000 x 100000 pixels (at most 268435456)");
}

}  // namespace
}  // namespace converter
