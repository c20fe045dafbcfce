// convertImage end to end: decoding by content and by extension, the
// in-process targets, and the hand-offs to cwebp and ffmpeg.
#include "converter/image/image.h"

#include "base/files.h"
#include "converter/image/image_codecs.h"
#include "testing/fake_program.h"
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

using testing_support::maskTemporaries;
using testing_support::readFile;
using testing_support::temporaryOf;
using testing_support::recordArgs;
using testing_support::ScopedEnv;
using testing_support::ScratchDir;
using testing_support::writeScript;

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

std::string write(const ScratchDir& scratch, const std::string& name, const Image& image,
                  Status (*encode)(const Image&, FILE*)) {
  std::string path = scratch.file(name);
  FILE* f = std::fopen(path.c_str(), "w+b");
  EXPECT_TRUE(encode(image, f));
  std::fclose(f);
  return path;
}

Expected<Image> decodePath(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Error("missing " + path);
  std::string format;
  Expected<Image> image = decodeImage(f, &format);
  std::fclose(f);
  return image;
}

std::string lines(std::initializer_list<std::string> items) {
  std::string out;
  for (const std::string& s : items) out += s + "\n";
  return out;
}

class ConvertImageTest : public ::testing::Test {
 protected:
  std::string bin() const { return scratch.path() + "/bin"; }
  std::string tmp() const { return scratch.path() + "/tmp"; }
  std::string pngFile(const std::string& name = "in.png") { return write(scratch, name, picture(), encodePNG); }

  ScratchDir scratch;
  bool madeDirs = std::filesystem::create_directories(scratch.path() + "/tmp") &&
                  std::filesystem::create_directories(scratch.path() + "/bin");
  ScopedEnv home{"HOME", scratch.path() + "/home"};
  ScopedEnv path{"PATH", bin()};
  ScopedEnv tmpdir{"TMPDIR", tmp()};
};

TEST_F(ConvertImageTest, ContentDecidesTheDecoder) {
  std::string misnamed = write(scratch, "picture.jpg", picture(), encodePNG);
  ASSERT_TRUE(convertImage(misnamed, scratch.file("out.png"), "png"));
  Expected<Image> back = decodePath(scratch.file("out.png"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, picture().pixels);
}

TEST_F(ConvertImageTest, TargetsAreCaseInsensitiveAndAliasesAccepted) {
  std::string in = pngFile();
  struct Case {
    const char* target;
    const char* magic;
  } cases[] = {{"PNG", "\x89PNG"}, {"jpeg", "\xff\xd8"}, {"JPG", "\xff\xd8"}, {"tif", "II*"}, {"TIFF", "II*"},
               {"gif", "GIF8"}, {"bmp", "BM"}};
  for (const Case& c : cases) {
    std::string out = scratch.file(std::string("out.") + c.target);
    Status s = convertImage(in, out, c.target);
    ASSERT_TRUE(s) << c.target << ": " << s.error().text();
    EXPECT_TRUE(readFile(out).starts_with(c.magic)) << c.target;
  }
}

TEST_F(ConvertImageTest, PngToJpegDecodesAndEncodesAtOnce) {
  // Tall enough for many batches of rows to pass between the two threads.
  std::string in = write(scratch, "tall.png", picture(40, 301), encodePNG);
  std::string out = scratch.file("tall.jpg");
  ASSERT_TRUE(convertImage(in, out, "jpg"));
  std::string direct = scratch.file("direct.jpg");
  FILE* f = std::fopen(direct.c_str(), "w+b");
  ASSERT_TRUE(encodeJPEG(picture(40, 301), f, 92));
  std::fclose(f);
  EXPECT_TRUE(readFile(out) == readFile(direct));

  // A PNG that breaks off part way fails as a decoding error and leaves an existing output alone.
  std::string bytes = readFile(in);
  std::string broken = scratch.write("broken.png", bytes.substr(0, bytes.size() * 2 / 3));
  std::string existing = scratch.write("broken.jpg", "keep me");
  Status s = convertImage(broken, existing, "jpeg");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "decoding image (png): unable to decode image: " + broken);
  EXPECT_EQ(readFile(existing), "keep me");
}

TEST_F(ConvertImageTest, OutputIsCreatedWith0666LessTheUmask) {
  std::string in = pngFile();
  mode_t old = ::umask(022);
  ASSERT_TRUE(convertImage(in, scratch.file("a.bmp"), "bmp"));
  ::umask(0);
  ASSERT_TRUE(convertImage(in, scratch.file("b.gif"), "gif"));
  ::umask(old);
  struct stat a{}, b{};
  ::stat(scratch.file("a.bmp").c_str(), &a);
  ::stat(scratch.file("b.gif").c_str(), &b);
  EXPECT_EQ(a.st_mode & 0777, 0644u);
  EXPECT_EQ(b.st_mode & 0777, 0666u);
}

TEST_F(ConvertImageTest, UnsupportedTargetRemovesTheOutput) {
  std::string out = scratch.file("out.xyz");
  Status s = convertImage(pngFile(), out, "XYZ");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "unsupported image target format: xyz");
  EXPECT_FALSE(files::exists(out));
}

TEST_F(ConvertImageTest, InputErrors) {
  std::string missing = scratch.file("missing.png");
  Status s = convertImage(missing, scratch.file("out.jpg"), "jpg");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "opening image: open " + missing + ": No such file or directory");

  // Formats without an in-process decoder fail for every target, before ffmpeg is asked.
  std::string log = scratch.file("ffmpeg-ran");
  writeScript(bin(), "ffmpeg", "touch '" + log + "'");
  for (const char* name : {"Photo.HEIC", "a.heif", "logo.svg", "art.psd", "x.avif", "icon.ico"}) {
    std::string in = scratch.write(name, "\0\0\0\x18" "ftypheic or <svg> or 8BPS");
    for (const char* target : {"png", "ico", "webp"}) {
      std::string out = scratch.file(std::string("out.") + target);
      Status r = convertImage(in, out, target);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "decoding image (): unable to decode image: " + in);
      EXPECT_FALSE(files::exists(out));
    }
  }
  EXPECT_FALSE(files::exists(log));
}

TEST_F(ConvertImageTest, UncreatableOutput) {
  std::string out = scratch.file("no/such/dir/out.png");
  Status s = convertImage(pngFile(), out, "png");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "creating output: open " + out + ": No such file or directory");
}

TEST_F(ConvertImageTest, ExtensionFallbackReadsABmpWithNonZeroReservedBytes) {
  std::string bmp = readFile(write(scratch, "a.bmp", picture(), encodeBMP));
  bmp[6] = 'Q';
  std::string odd = scratch.write("Odd.BMP", bmp);
  ASSERT_TRUE(convertImage(odd, scratch.file("odd.png"), "png"));
  EXPECT_EQ(decodePath(scratch.file("odd.png"))->pixels, picture().pixels);
  // Named anything else, the same bytes match no decoder.
  std::string other = scratch.write("odd.dat", bmp);
  Status s = convertImage(other, scratch.file("x.png"), "png");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "decoding image (): unable to decode image: " + other);
}

TEST_F(ConvertImageTest, IcoAndAvifGoToFFmpeg) {
  std::string in = pngFile();
  std::string log = scratch.file("args");
  {
    // No ffmpeg at all.
    std::string out = scratch.file("in.ico");
    Status s = convertImage(in, out, "ico");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "ffmpeg is required for ico conversion — run `quarvel --install-ffmpeg` to install it");
    EXPECT_FALSE(files::exists(out));
  }
  // ffmpeg writes a hidden name beside the output, which takes the output's name afterwards.
  writeScript(bin(), "ffmpeg", recordArgs(log, "echo ico > \"$6\""));
  ASSERT_TRUE(convertImage(in, scratch.file("in.ico"), "ICO"));
  EXPECT_EQ(maskTemporaries(readFile(log)),
            lines({"-y", "-i", in, "-vf",
                   "scale=256:256:force_original_aspect_ratio=decrease,pad=256:256:(ow-iw)/2:(oh-ih)/2",
                   temporaryOf(scratch.file("in.ico"))}));
  EXPECT_EQ(readFile(scratch.file("in.ico")), "ico\n");
  writeScript(bin(), "ffmpeg", recordArgs(log));
  ASSERT_TRUE(convertImage(in, scratch.file("in.avif"), "avif"));
  EXPECT_EQ(maskTemporaries(readFile(log)),
            lines({"-y", "-i", in, "-c:v", "libaom-av1", "-still-picture", "1", temporaryOf(scratch.file("in.avif"))}));
  EXPECT_FALSE(testing_support::hasTemporaries(scratch.path()));
}

TEST_F(ConvertImageTest, WebpUsesCwebpWheneverItIsThere) {
  std::string in = pngFile();
  std::string ffmpegLog = scratch.file("ffmpeg-args"), cwebpLog = scratch.file("cwebp-args");
  writeScript(bin(), "ffmpeg", recordArgs(ffmpegLog));
  // Without cwebp, ffmpeg does it.
  ASSERT_TRUE(convertImage(in, scratch.file("a.webp"), "webp"));
  EXPECT_EQ(maskTemporaries(readFile(ffmpegLog)), lines({"-y", "-i", in, "-quality", "90", temporaryOf(scratch.file("a.webp"))}));
  ::unlink(ffmpegLog.c_str());

  writeScript(bin(), "cwebp", recordArgs(cwebpLog));
  ASSERT_TRUE(convertImage(in, scratch.file("b.webp"), "webp"));
  EXPECT_EQ(maskTemporaries(readFile(cwebpLog)), lines({"-q", "90", in, "-o", temporaryOf(scratch.file("b.webp"))}));
  EXPECT_FALSE(files::exists(ffmpegLog));

  // A cwebp failure is final.
  writeScript(bin(), "cwebp", "echo 'Could not process file'; exit 255");
  Status s = convertImage(in, scratch.file("c.webp"), "webp");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "cwebp error: exit status 255\nCould not process file\n");
  EXPECT_FALSE(files::exists(ffmpegLog));
}

TEST_F(ConvertImageTest, InputsCwebpCannotReadGoToItAsATemporaryPng) {
  std::string gif = write(scratch, "in.gif", picture(), encodeGIF);
  std::string bmp = write(scratch, "in.bmp", picture(), encodeBMP);
  std::string log = scratch.file("args"), copy = scratch.file("given.png");
  writeScript(bin(), "cwebp", recordArgs(log, "/bin/cp \"$3\" '" + copy + "'"));
  for (const std::string& in : {gif, bmp}) {
    ASSERT_TRUE(convertImage(in, scratch.file("out.webp"), "webp"));
    std::string args = readFile(log);
    EXPECT_TRUE(args.starts_with("-q\n90\n" + tmp() + "/quarvel-webp-")) << args;
    EXPECT_TRUE(maskTemporaries(args).ends_with(".png\n-o\n" + temporaryOf(scratch.file("out.webp")) + "\n")) << args;
    Expected<Image> given = decodePath(copy);
    ASSERT_TRUE(given) << given.error().text();
    EXPECT_EQ(given->format, "png");
    EXPECT_TRUE(std::filesystem::is_empty(tmp()));
  }
  Expected<Image> fromBmp = decodePath(copy);
  EXPECT_EQ(fromBmp->pixels, picture().pixels);
}

TEST_F(ConvertImageTest, NamesThatLookLikeOptionsGetADotSlash) {
  std::string log = scratch.file("args");
  writeScript(bin(), "cwebp", recordArgs(log));
  writeScript(bin(), "ffmpeg", recordArgs(log));
  pngFile("-y.png");
  std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(scratch.path());
  Status webp = convertImage("-y.png", "-o.webp", "webp");
  std::string webpArgs = readFile(log);
  Status ico = convertImage("-y.png", "pipe:1.ico", "ico");
  std::string icoArgs = readFile(log);
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(webp);
  // The outputs are written under hidden names first, which never begin with "-".
  EXPECT_EQ(maskTemporaries(webpArgs), lines({"-q", "90", "./-y.png", "-o", ".-o-*.webp"}));
  ASSERT_TRUE(ico);
  EXPECT_TRUE(icoArgs.starts_with(lines({"-y", "-i", "./-y.png", "-vf"}))) << icoArgs;
  EXPECT_TRUE(maskTemporaries(icoArgs).ends_with("\n./.pipe:1-*.ico\n")) << icoArgs;
}

// Debian's cwebp and ffmpeg themselves.
class RealWebpTest : public ConvertImageTest {
 protected:
  ScopedEnv realPath{"PATH", "/usr/bin:/bin"};
};

TEST_F(RealWebpTest, CwebpWritesWebpThatWeReadBack) {
  ASSERT_TRUE(files::exists("/usr/bin/cwebp")) << "cwebp is not installed (scripts/deps)";
  for (const std::string& in : {pngFile(), write(scratch, "in.gif", picture(), encodeGIF),
                                write(scratch, "in.bmp", picture(), encodeBMP)}) {
    std::string out = in + ".webp";
    Status s = convertImage(in, out, "webp");
    ASSERT_TRUE(s) << s.error().text();
    Expected<Image> back = decodePath(out);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->format, "webp");
    EXPECT_EQ(back->width, 24u);
    EXPECT_EQ(back->height, 16u);
    ASSERT_TRUE(convertImage(out, out + ".png", "png"));
  }
}

TEST_F(RealWebpTest, FFmpegWritesIco) {
  std::string out = scratch.file("in.ico");
  Status s = convertImage(pngFile(), out, "ico");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_TRUE(readFile(out).starts_with(std::string("\0\0\1\0", 4)));
}

// Hand-made hostile files.
std::string pngChunk(const std::string& type, const std::string& data) {
  std::string out;
  uint32_t n = static_cast<uint32_t>(data.size());
  out += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  out += type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + 4), static_cast<uInt>(4 + data.size()));
  out += {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
  return out;
}

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string le16(uint16_t v) { return {char(v), char(v >> 8)}; }

std::string hugePng() {
  std::string ihdr = be32(100000) + be32(100000) + std::string("\x08\x06\0\0\0", 5);
  return "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", ihdr) + pngChunk("IDAT", std::string("x\x9c\x03\0\0\0\0\1", 8)) +
         pngChunk("IEND", "");
}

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
  std::string jpegBytes = readFile(write(scratch, "ok.jpg", picture(), [](const Image& i, FILE* f) { return encodeJPEG(i, f, 92); }));
  std::string pngBytes = readFile(pngFile());

  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // expected text, or the start of it
  } cases[] = {
      {"huge.png", hugePng(), "decoding image (png): unable to decode image: "},
      {"bad.gif", badLzw, "decoding image (gif): unable to decode image: "},
      {"broken.tiff", brokenTiff, "decoding image (tiff): tiff: "},
      {"short.jpg", jpegBytes.substr(0, jpegBytes.size() / 2), "decoding image (jpeg): unable to decode image: "},
      {"short.png", pngBytes.substr(0, pngBytes.size() - 30), "decoding image (png): unable to decode image: "},
      {"neg.bmp", bmpHeader(4, INT32_MIN, 24), "decoding image (bmp): bmp: invalid height -2147483648"},
      {"wide.bmp", bmpHeader(1 << 30, 1 << 30, 24), "decoding image (bmp): bmp: image is too large: 1073741824 x 1073741824 pixels (at most 268435456)"},
      {"tall.bmp", bmpHeader(16384, -16384, 32) + "tiny", "decoding image (bmp): bmp: unexpected end of file"},
      {"rle.bmp", bmpHeader(16, 16, 8, 1, 54 + 1024) + std::string(1024, '\0') + "\x05", "decoding image (bmp): bmp: unexpected end of file"},
      {"bits.bmp", bmpHeader(4, 4, 7), "decoding image (bmp): bmp: unsupported 7 bits per pixel"},
      {"zero.bmp", bmpHeader(0, 4, 24), "decoding image (bmp): bmp: invalid size 0 x 4"},
  };
  for (const Case& c : cases) {
    std::string in = scratch.write(c.name, c.bytes);
    std::string out = scratch.file(std::string(c.name) + ".png");
    Status s = convertImage(in, out, "png");
    ASSERT_FALSE(s) << c.name;
    EXPECT_TRUE(s.error().text().starts_with(c.error)) << c.name << ": " << s.error().text();
    EXPECT_FALSE(files::exists(out)) << c.name;
  }
}

TEST(ImageDecoders, RefuseHugeImagesBeforeAllocating) {
  std::string png = hugePng();
  FILE* f = fmemopen(png.data(), png.size(), "rb");
  Expected<Image> image = decodePNG(f);
  std::fclose(f);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().text(), "png: image is too large: 100000 x 100000 pixels (at most 268435456)");
}

}  // namespace
}  // namespace converter
