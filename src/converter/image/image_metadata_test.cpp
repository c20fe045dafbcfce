// EXIF and XMP carried from an image input into its targets: the Exif walk
// (soundness, orientation and sizes patched), each container's reader and
// writer as exiftool reads the result, --strip, targets that hold none, and
// malformed or oversized metadata dropped with a warning.
#include "converter/image/image_metadata.h"

#include "converter/image/image.h"
#include "converter/image/image_codecs.h"
#include "converter/image/image_exif.h"
#include "converter/image/image_orientation.h"
#include "process/process.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace converter {
namespace {

using testing_support::readFile;
using testing_support::ScratchDir;

// One entry of a directory the tests build: numbers for the numeric types, text for the others.
struct Tag {
  // TIFF field types: 2 is text, 3 a 16-bit SHORT, 4 a 32-bit LONG, 5 a RATIONAL of two LONGs.
  // exifBlock sizes the value from it and takes a type it has no width for as single bytes.
  uint16_t tag, type;
  // Used only while text is empty. For a RATIONAL each number becomes the fraction n/1, so {48,
  // 30, 0} is 48 degrees, 30 minutes, 0 seconds.
  std::vector<uint32_t> numbers;
  // Must bring its own closing NUL, since its whole length is written as the entry's count.
  std::string text;
};

// Overwrites bytes already in s, so the caller must have sized the string first; bytes is at most
// 4, the width of v. With v = 0x0112 and two bytes, little gives 12 01 and big gives 01 12.
void put(std::string& s, size_t at, uint32_t v, size_t bytes, bool little) {
  for (size_t i = 0; i < bytes; ++i) s[at + (little ? i : bytes - 1 - i)] = char(v >> (8 * i));
}

// An Exif block: the first directory, then the Exif and GPS directories it points to, each followed by its values.
std::string exifBlock(bool little, std::vector<Tag> first, const std::vector<Tag>& exif, const std::vector<Tag>& gps) {
  // The eight header bytes are the byte order, the number 42 and the offset 8, where the first
  // directory starts. The lengths are spelled out because the literals hold NULs.
  std::string out = little ? std::string("II*\0\x08\0\0\0", 8) : std::string("MM\0*\0\0\0\x08", 8);
  // Pointer entries still to be filled, kept as offsets into out rather than addresses, because
  // out reallocates as it grows.
  std::vector<std::pair<size_t, const std::vector<Tag>*>> pointers;
  auto directory = [&](const std::vector<Tag>& tags) {
    const size_t at = out.size();
    // Makes room for the whole table at once: a 2-byte count, 12 bytes an entry and a 4-byte link
    // to a next directory. The link stays zero, which ends the chain. Values are then appended
    // behind the table.
    out.resize(at + 2 + 12 * tags.size() + 4, '\0');
    put(out, at, uint32_t(tags.size()), 2, little);
    for (size_t k = 0; k < tags.size(); ++k) {
      const Tag& t = tags[k];
      const size_t e = at + 2 + 12 * k;
      const size_t unit = t.type == 3 ? 2 : t.type == 4 ? 4 : t.type == 5 ? 8 : 1;
      std::string value = t.text;
      if (value.empty()) {
        for (uint32_t n : t.numbers) {
          std::string v(unit == 8 ? 8 : unit, '\0');
          if (unit == 8) {
            put(v, 0, n, 4, little);
            put(v, 4, 1, 4, little);
          } else {
            put(v, 0, n, unit, little);
          }
          value += v;
        }
      }
      put(out, e, t.tag, 2, little);
      put(out, e + 2, t.type, 2, little);
      // The count is in units of the type, not bytes: three RATIONALs are 24 bytes and give 24 / 8
      // = 3.
      put(out, e + 4, uint32_t(value.size() / unit), 4, little);
      // Where the Exif or GPS directory will start is not known until the first directory and its
      // values are written, so only the place of the offset is noted. The exif and gps lists must
      // not hold these two tags themselves: that would grow pointers while the loop below walks
      // it.
      if (t.tag == 0x8769 || t.tag == 0x8825) {
        pointers.emplace_back(e + 8, t.tag == 0x8769 ? &exif : &gps);
      } else if (value.size() <= 4) {
        // A value of up to four bytes sits in the entry itself, left-aligned and zero-padded:
        // orientation 6 as a big-endian SHORT is 00 06 00 00.
        out.replace(e + 8, value.size(), value);
      } else {
        // The offset has to be taken before the value is appended, while out.size() is still where
        // the value will begin.
        put(out, e + 8, uint32_t(out.size()), 4, little);
        out += value;
      }
    }
  };
  directory(first);
  for (auto [field, tags] : pointers) {
    // TIFF wants a directory to begin at an even offset, and a text of odd length before it could
    // break that.
    if (out.size() % 2) out.push_back('\0');
    put(out, field, uint32_t(out.size()), 4, little);
    directory(*tags);
  }
  return out;
}

// A camera's block: maker, model, orientation, stated size, time, position.
std::string cameraExif(bool little, int orientation, uint16_t sizeType, uint32_t width, uint32_t height) {
  // Tags stand in ascending order, as TIFF requires. The block is 210 bytes for either byte order
  // and either size type: the first directory and its texts end at 94, the Exif directory and its
  // time at 156, the GPS directory and its latitude at 210.
  return exifBlock(little,
                   {{0x010F, 2, {}, std::string("Quarvel\0", 8)},
                    {0x0110, 2, {}, std::string("Test camera\0", 12)},
                    {0x0112, 3, {uint32_t(orientation)}, ""},
                    {0x8769, 4, {0}, ""},
                    {0x8825, 4, {0}, ""}},
                   {{0x9003, 2, {}, std::string("2026:12:31 23:59:58\0", 20)},
                    {0xA002, sizeType, {width}, ""},
                    {0xA003, sizeType, {height}, ""}},
                   {{0x0001, 2, {}, std::string("N\0", 2)}, {0x0002, 5, {48, 30, 0}, ""}});
}

// The accented letter is two bytes in UTF-8, so a title damaged by a wrong text encoding on the
// way shows in exiftool's output.
const std::string kXMP =
    "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt>"
    "<rdf:li xml:lang=\"x-default\">Caf\xc3\xa9 au lait</rdf:li></rdf:Alt></dc:title></rdf:Description>"
    "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// The value of `tag` (count 1, SHORT or LONG) in the Exif directory of a little-endian block, or -1.
int64_t exifDirectoryValue(const std::string& b, uint16_t tag) {
  // Reads n bytes from the highest down, which makes the value little-endian. There is no bounds
  // check, so the block must be whole.
  auto u = [&](size_t at, size_t n) {
    uint32_t v = 0;
    for (size_t i = n; i-- > 0;) v = v << 8 | uint8_t(b[at + i]);
    return v;
  };
  auto find = [&](uint32_t ifd, uint16_t wanted) -> int64_t {
    for (uint32_t i = 0; i < u(ifd, 2); ++i) {
      const size_t e = ifd + 2 + 12 * i;
      // A SHORT fills only the first two of the four value bytes, so the type decides how many are
      // read. A patched value is therefore seen through the type the entry has after the patch.
      if (u(e, 2) == wanted) return u(e + 2, 2) == 3 ? u(e + 8, 2) : u(e + 8, 4);
    }
    return -1;
  };
  // The offset of the first directory is at byte 4 of the header, and its 0x8769 entry holds the
  // offset of the Exif directory. The 64-bit result keeps -1 apart from every 32-bit value.
  const int64_t exif = find(u(4, 4), 0x8769);
  return exif < 0 ? -1 : find(uint32_t(exif), tag);
}

TEST(ExifTest, SoundnessIsTheHeaderAndTheFirstTable) {
  const std::string good = cameraExif(true, 1, 3, 4, 3);
  // Besides the cases with a note, the refused blocks are an empty one, a header one byte short
  // and a header with a wrong magic number. The block cut inside its table still claims five
  // entries but has room for two.
  struct Case {
    std::string block;
    bool sound;
  } cases[] = {
      {good, true},
      {cameraExif(false, 1, 3, 4, 3), true},
      {"", false},
      {std::string("II*\0\x08\0\0", 7), false},
      {std::string("II+\0\x08\0\0\0\x01\0", 10), false},
      {std::string("II*\0\xf0\0\0\0\x01\0", 10), false},           // the table lies past the end
      {good.substr(0, 8 + 2 + 12 * 2), false},                       // cut inside the table
      {std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14), false},       // no entry
  };
  for (const Case& c : cases) EXPECT_EQ(exifIsSound(c.block), c.sound) << testing::PrintToString(c.block);
}

TEST(ExifTest, PatchUprightsAndStatesTheNewSize) {
  // The last case starts from SHORT fields, which hold at most 65535. Reading back 70000 instead
  // of 4464 (70000 - 65536) needs the entry's type to have become LONG, and that fits the same
  // four value bytes, so the block keeps its length.
  struct Case {
    bool little;
    uint16_t type;
    uint32_t width, height;
  } cases[] = {{true, 3, 640, 480}, {false, 3, 640, 480}, {true, 4, 640, 480}, {true, 3, 70000, 300}};
  for (const Case& c : cases) {
    std::string block = cameraExif(c.little, 6, c.type, 1, 1);
    const size_t size = block.size();
    ASSERT_EQ(exifOrientation(block), 6);
    patchExif(block, c.width, c.height);
    EXPECT_EQ(block.size(), size);
    EXPECT_EQ(exifOrientation(block), 1) << c.little << c.type;
    // exifDirectoryValue reads little-endian blocks only; for the big-endian case the orientation
    // and the length are what is checked.
    if (c.little) {
      EXPECT_EQ(exifDirectoryValue(block, 0xA002), c.width) << c.type;
      EXPECT_EQ(exifDirectoryValue(block, 0xA003), c.height) << c.type;
    }
  }
  // 40 bytes hold the header, the count and two entries (8 + 2 + 24 = 34) and cut the third, the
  // orientation, in its middle.
  std::string broken = cameraExif(true, 6, 3, 1, 1).substr(0, 40);
  const std::string before = broken;
  patchExif(broken, 9, 9);  // the Exif directory lies past the end: nothing is touched there
  EXPECT_EQ(broken.size(), before.size());
}

// exiftool's values (numeric, "-" for absent) of the tags the tests carry.
std::string exiftool(const std::string& path) {
  // -s3 prints bare values, one a line in the order asked for, -f prints "-" for an absent tag and
  // -n leaves numbers unformatted. The expected texts depend on this order. The ExifIFD group
  // makes the two sizes those stated in the Exif block, not the picture's own.
  process::Result r = process::run({"/usr/bin/exiftool", {"-s3", "-f", "-n", "-Make", "-Model", "-Orientation",
                                                          "-ExifIFD:ExifImageWidth", "-ExifIFD:ExifImageHeight",
                                                          "-DateTimeOriginal", "-GPSLatitude", "-XMP-dc:Title", path}});
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  EXPECT_TRUE(r.status) << r.output;
  return r.output;
}

class MetadataTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so tests share no scratch directory object.
  ScratchDir scratch;

  // A 40 x 30 JPEG, to be turned upright to 30 x 40, that carries `metadata` as it is given.
  std::string photo(const ImageMetadata& metadata, const std::string& name = "photo.jpg") {
    Image image;
    image.model = PixelModel::RGB;
    // The pixels are stored 40 wide and 30 high whatever the metadata says; it is orientation 6 in
    // the block that makes the upright picture 30 x 40. With orientation 1 it stays 40 x 30.
    image.width = 40, image.height = 30;
    image.pixels.resize(40 * 30 * 3);
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 7);
    image.metadata = metadata;
    const std::string path = scratch.file(name);
    FILE* f = std::fopen(path.c_str(), "w+b");
    EXPECT_TRUE(encodeJPEG(image, f, 90));
    std::fclose(f);
    return path;
  }

  Status convert(const std::string& in, const std::string& out, const std::string& target,
                 std::vector<std::string>* warnings = nullptr, bool strip = false) {
    Conversion job = conversionOf(in, out, target);
    if (strip) job.settings.strip = true;
    Status s = convertImage(job);
    // Copied before the status is returned, so a caller gets the warnings of a failed conversion
    // too. The list replaces what the vector held.
    if (warnings) *warnings = job.warnings->list();
    return s;
  }
};

// The output of exiftool() for a photo of orientation 6 once converted: orientation 1, the sizes
// swapped to 30 and 40, and the latitude as 48 + 30/60 = 48.5.
constexpr char kCarried[] = "Quarvel\nTest camera\n1\n30\n40\n2026:12:31 23:59:58\n48.5\nCafé au lait\n";

TEST_F(MetadataTest, ExifAndXMPSurviveEveryTargetAndBack) {
  for (bool little : {true, false}) {
    const std::string in = photo({cameraExif(little, 6, 3, 40, 30), kXMP});
    for (const char* target : {"webp", "png", "avif", "tif", "jpg"}) {
      const std::string out = scratch.file(std::string("out.") + target);
      std::vector<std::string> warnings;
      ASSERT_TRUE(convert(in, out, target, &warnings)) << target;
      // The streamed message is evaluated only when the check fails, so front() is not called on
      // an empty list.
      EXPECT_TRUE(warnings.empty()) << target << ": " << warnings.front();
      EXPECT_EQ(exiftool(out), kCarried) << target << (little ? " from II" : " from MM");
      const std::string back = scratch.file(std::string("back-") + target + ".jpg");
      // The way back would swap the sizes again if the first conversion had left orientation 6 in
      // place.
      ASSERT_TRUE(convert(out, back, "jpg")) << target;
      EXPECT_EQ(exiftool(back), kCarried) << target << " back to jpg";
    }
  }
}

TEST_F(MetadataTest, HEICInputsCarryTheirExifAndXMPItems) {
  // heif-enc copies a JPEG's Exif and XMP into items of the HEIC file.
  const std::string in = photo({cameraExif(true, 1, 4, 40, 30), kXMP});
  const std::string heic = scratch.file("photo.heic");
  process::Result made = process::run({"/usr/bin/heif-enc", {"-q", "50", in, "-o", heic}});
  ASSERT_TRUE(made.status) << made.output;
  const std::string out = scratch.file("from-heic.jpg");
  std::vector<std::string> warnings;
  ASSERT_TRUE(convert(heic, out, "jpg", &warnings));
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(exiftool(out), "Quarvel\nTest camera\n1\n40\n30\n2026:12:31 23:59:58\n48.5\nCafé au lait\n");
}

TEST_F(MetadataTest, StripWritesNone) {
  const std::string in = photo({cameraExif(true, 6, 3, 40, 30), kXMP});
  for (const char* target : {"webp", "png", "avif", "tif", "jpg"}) {
    const std::string out = scratch.file(std::string("stripped.") + target);
    ASSERT_TRUE(convert(in, out, target, nullptr, true)) << target;
    // One "-" for each of the eight tags asked for, the stated sizes included.
    EXPECT_EQ(exiftool(out), "-\n-\n-\n-\n-\n-\n-\n-\n") << target;
  }
}

TEST_F(MetadataTest, AJPEGPageKeepsItsFileUnlessStripped) {
  const std::string in = photo({cameraExif(true, 6, 3, 40, 30), kXMP});
  for (bool strip : {false, true}) {
    const std::string out = scratch.file(strip ? "stripped.pdf" : "kept.pdf");
    std::vector<std::string> warnings;
    ASSERT_TRUE(convert(in, out, "pdf", &warnings, strip));
    EXPECT_TRUE(warnings.empty());
    const std::string pdf = readFile(out);
    // The texts can be searched for in the raw PDF because the JPEG's own bytes are embedded in
    // it.
    EXPECT_EQ(pdf.find("Test camera") != std::string::npos, !strip);
    EXPECT_EQ(pdf.find("Caf\xc3\xa9 au lait") != std::string::npos, !strip);
    // The page is turned as the file's orientation says, stripped or not: 30 x 40 pixels at 96 DPI.
    EXPECT_NE(pdf.find("/MediaBox [ 0 0 22.5 30 ]"), std::string::npos) << pdf.substr(0, 400);
  }
  const std::string bytes = readFile(in);
  const std::string bare = jpegWithoutMetadata(bytes);
  // Two markers of 4 bytes each (FF E1 and a length), the 6-byte Exif prefix, the 210-byte block,
  // the 29-byte XMP namespace and the packet: 253 bytes plus the packet.
  EXPECT_EQ(bytes.size() - bare.size(), 2 * 4 + 6 + cameraExif(true, 6, 3, 40, 30).size() + 29 + kXMP.size());
}

TEST(JPEGWithoutMetadata, LeavesOutAPP1MarkersAndFillBytesOnly) {
  // A marker's length counts its own two bytes, so 4 leaves "JF" and 5 leaves "Exi". The literal
  // is split before "Exi" because E is a hexadecimal digit and would be read as part of \x05.
  const std::string soi("\xff\xd8", 2), app0("\xff\xe0\x00\x04" "JF", 6), app1("\xff\xe1\x00\x05" "Exi", 7);
  // The last two bytes look like an APP1 marker but lie in scan data, so they have to stay.
  const std::string scan("\xff\xda\x00\x02\x12\xff\xe1", 7);  // from the scan on, as it stands
  struct Case {
    std::string in, out;
  } cases[] = {
      {soi + app0 + app1 + scan, soi + app0 + scan},
      {soi + "\xff\xff" + app1 + "abc", soi + "abc"},  // fill bytes kept would make "\xff\xff" + "abc" a marker
      {soi + app1 + std::string("\xff\xe2\x00\x09", 4), soi + app1 + std::string("\xff\xe2\x00\x09", 4)},  // a marker past the end: unchanged
      {"not a jpeg", "not a jpeg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jpegWithoutMetadata(c.in), c.out) << testing::PrintToString(c.in);
    // A second pass over the result must change nothing.
    EXPECT_EQ(jpegWithoutMetadata(c.out), c.out);
  }
}

TEST_F(MetadataTest, TargetsThatHoldNoneSaySo) {
  const std::string in = photo({cameraExif(true, 1, 3, 40, 30), kXMP});
  for (const char* target : {"gif", "bmp", "ico"}) {
    std::vector<std::string> warnings;
    ASSERT_TRUE(convert(in, scratch.file(std::string("out.") + target), target, &warnings)) << target;
    const std::string name = target;
    // The order counts: EXIF is reported before XMP.
    EXPECT_EQ(warnings, (std::vector<std::string>{"metadata dropped: " + name + " holds no EXIF",
                                                  "metadata dropped: " + name + " holds no XMP"}));
  }
  // Without metadata nothing is said.
  std::vector<std::string> warnings;
  ASSERT_TRUE(convert(photo({}, "bare.jpg"), scratch.file("bare.gif"), "gif", &warnings));
  EXPECT_TRUE(warnings.empty());
}

// An 8 x 8 grey PNG with the chunks given, as they are, after its header.
std::string pngWith(const std::vector<std::pair<std::string, std::string>>& chunks) {
  Image image;
  image.model = PixelModel::Gray;
  image.width = image.height = 8;
  image.pixels.assign(64, 128);
  char* buffer = nullptr;
  size_t length = 0;
  FILE* f = open_memstream(&buffer, &length);
  EXPECT_TRUE(encodePNG(image, f));
  // open_memstream settles buffer and length on a flush or close, so the stream is closed before
  // they are read. The buffer is then the caller's to free.
  std::fclose(f);
  std::string png(buffer, length);
  std::free(buffer);
  std::string added;
  for (const auto& [type, data] : chunks) {
    std::string chunk(4, '\0');
    // The length field counts the data alone, without type or CRC.
    put(chunk, 0, uint32_t(data.size()), 4, false);
    chunk += type + data;
    // The CRC covers type and data but not the length, hence the 4 bytes skipped.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), uInt(chunk.size() - 4));
    std::string tail(4, '\0');
    put(tail, 0, uint32_t(crc), 4, false);
    added += chunk + tail;
  }
  // 33 is the end of the header chunk: an 8-byte signature, then length 4, type 4, data 13 and CRC
  // 4. The added chunks thus come before the picture data.
  return png.insert(8 + 25, added);
}

// The 17-character keyword and five NULs make 22 bytes: the end of the keyword, the compression
// flag, the compression method, then an empty language and an empty translated keyword.
std::string iTXt(const std::string& xmp) { return std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + xmp; }

TEST_F(MetadataTest, MalformedOrOversizedMetadataIsDroppedWithAWord) {
  // Header and entry count are well formed, so the size is what gets it refused: 10 bytes over the
  // limit.
  const std::string oversized = std::string("II*\0\x08\0\0\0\x01\0", 10) + std::string(kMaxExifBytes, 'x');
  struct Case {
    std::vector<std::pair<std::string, std::string>> chunks;
    // The one warning expected. Each case spoils one kind of metadata, and where the other kind is
    // present, kept shows that it still arrives.
    std::string warning;
    std::string kept;  // exiftool's Make and Title in the JPEG made of it
  } cases[] = {
      {{{"eXIf", "Exif is not here"}, {"iTXt", iTXt(kXMP)}}, "metadata dropped: malformed EXIF", "-\nCafé au lait\n"},
      {{{"eXIf", cameraExif(true, 1, 3, 1, 1)}, {"iTXt", iTXt("<x:xmpmeta>\xff\xfe</x:xmpmeta>")}},
       "metadata dropped: malformed XMP", "Quarvel\n-\n"},
      {{{"eXIf", oversized}, {"iTXt", iTXt(kXMP)}},
       fmt::format("metadata dropped: EXIF of {} bytes (at most 65527)", oversized.size()), "-\nCafé au lait\n"},
      {{{"iTXt", iTXt(kXMP + std::string(kMaxXMPBytes, ' '))}},
       fmt::format("metadata dropped: XMP of {} bytes (at most 1048576)", kXMP.size() + kMaxXMPBytes), "-\n-\n"},
  };
  for (const Case& c : cases) {
    const std::string in = scratch.write("hostile.png", pngWith(c.chunks));
    const std::string out = scratch.file("hostile.jpg");
    std::vector<std::string> warnings;
    ASSERT_TRUE(convert(in, out, "jpg", &warnings)) << c.warning;
    EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    process::Result r = process::run({"/usr/bin/exiftool", {"-s3", "-f", "-Make", "-XMP-dc:Title", out}});
    EXPECT_EQ(r.output, c.kept) << c.warning;
  }
}

// ImageMagick's raw profiles: a newline, the name, the count, the bytes in hexadecimal.
std::string rawProfile(const std::string& name, const std::string& bytes) {
  std::string out = "\n" + name + "\n" + fmt::format("{:8}", bytes.size()) + "\n";
  // A line holds 36 bytes, which is 72 digits. The count above is padded to eight places, so 210
  // is written after five spaces.
  for (size_t i = 0; i < bytes.size(); ++i) out += fmt::format("{:02x}{}", uint8_t(bytes[i]), i % 36 == 35 ? "\n" : "");
  return out + "\n";
}

std::string zTXt(const std::string& keyword, const std::string& text) {
  // compressBound gives the most the packed text can take; compress then sets size to what it
  // used, and the string is cut to that.
  uLongf size = compressBound(uLong(text.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()));
  packed.resize(size);
  // The first NUL ends the keyword, the second is compression method 0, deflate.
  return keyword + std::string("\0\0", 2) + packed;
}

TEST_F(MetadataTest, ImageMagicksRawProfilesInPNGTextChunksAreRead) {
  const std::string exif = cameraExif(false, 1, 3, 8, 8);
  struct Case {
    // The raw Exif profiles carry the 6-byte prefix of a JPEG marker before the block. In the
    // second case the raw profile comes first in the file and names another maker, so order alone
    // would pick the wrong one. The last announces 999 bytes and holds two.
    std::vector<std::pair<std::string, std::string>> chunks;
    std::string carried;  // exiftool's Make and Title in the JPEG made of it
    std::vector<std::string> warnings;
  } cases[] = {
      {{{"tEXt", "Raw profile type exif" + std::string(1, '\0') + rawProfile("exif", "Exif" + std::string(2, '\0') + exif)},
        {"zTXt", zTXt("Raw profile type xmp", rawProfile("xmp", kXMP))}},
       "Quarvel\nCafé au lait\n", {}},
      // A chunk of its own is preferred to a raw profile.
      {{{"zTXt", zTXt("Raw profile type APP1", rawProfile("APP1", "Exif" + std::string(2, '\0') + exifBlock(true, {{0x010F, 2, {}, std::string("Neither", 8)}}, {}, {})))},
        {"eXIf", exif}},
       "Quarvel\n-\n", {}},
      {{{"tEXt", "Raw profile type xmp" + std::string(1, '\0') + "\nxmp\n     999\n3c3f"}}, "-\n-\n", {"metadata dropped: malformed XMP"}},
  };
  for (const Case& c : cases) {
    const std::string in = scratch.write("profiles.png", pngWith(c.chunks));
    const std::string out = scratch.file("profiles.jpg");
    std::vector<std::string> warnings;
    ASSERT_TRUE(convert(in, out, "jpg", &warnings));
    EXPECT_EQ(warnings, c.warnings);
    process::Result r = process::run({"/usr/bin/exiftool", {"-s3", "-f", "-Make", "-XMP-dc:Title", out}});
    EXPECT_EQ(r.output, c.carried);
  }
}

TEST_F(MetadataTest, ADamagedChunkIsDropped) {
  std::string bytes = pngWith({{"eXIf", cameraExif(true, 1, 3, 8, 8)}, {"iTXt", iTXt(kXMP)}});
  // One letter changes and the chunk's CRC does not. Length and UTF-8 stay valid, so the checksum
  // is the only sign of the damage.
  bytes[bytes.find("Caf")] = 'K';
  const std::string in = scratch.write("damaged.png", bytes);
  FILE* f = std::fopen(in.c_str(), "rb");
  std::vector<std::string> warnings;
  const ImageMetadata read = readImageMetadata(f, "png", [&](std::string w) { warnings.push_back(w); });
  std::fclose(f);
  // Read directly, without fitMetadata, so the block must come back byte for byte, sizes and
  // orientation untouched.
  EXPECT_EQ(read.exif, cameraExif(true, 1, 3, 8, 8));
  EXPECT_EQ(read.xmp, "");
  EXPECT_EQ(warnings, std::vector<std::string>{"metadata dropped: malformed XMP"});
}

TEST_F(MetadataTest, AnXMPPacketTooLargeForAJPEGMarkerIsDroppedThere) {
  // The packet is over the limit of 65504 by the length of kXMP. The padding is plain spaces, so
  // size is the only objection.
  const std::string big = kXMP + std::string(kMaxJPEGXMPBytes, ' ');
  std::vector<std::string> warnings;
  ImageMetadata fitted = fitMetadata({"", big}, "jpeg", 1, 1, [&](std::string w) { warnings.push_back(w); });
  EXPECT_EQ(fitted.xmp, "");
  EXPECT_EQ(warnings, std::vector<std::string>{fmt::format(
                          "metadata dropped: XMP of {} bytes does not fit a JPEG marker (at most 65504)", big.size())});
  warnings.clear();
  // The limit belongs to the JPEG marker: for PNG the same packet passes whole and without a
  // warning.
  EXPECT_EQ(fitMetadata({"", big}, "png", 1, 1, [&](std::string w) { warnings.push_back(w); }).xmp, big);
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace converter
