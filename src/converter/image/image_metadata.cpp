/*
 * Pulls the EXIF and XMP blocks out of JPEG, PNG, WebP, TIFF and HEIF/AVIF files and fits them to
 * the format written next. readImageMetadata wraps the file in a reader that takes an offset, lets
 * the walker for the named format collect raw blocks, rewinds the file and has settle drop what is
 * too large or malformed. fitMetadata then adapts the result to a target format. Trouble with
 * metadata is told through the warn callback or passed over, and does not fail the conversion by
 * itself. jpegWithoutMetadata stands apart and works on JPEG bytes already in memory.
 */
#include "converter/image/image_metadata.h"

#include "converter/image/image_exif.h"
#include "text/utf8.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace converter {

namespace {

// The length is given because the text holds NUL bytes: built from the bare literal, the view
// would stop after the 4 letters instead of covering all 6 bytes.
constexpr std::string_view kExifPrefix("Exif\0\0", 6);
constexpr std::string_view kXMPNamespace("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr std::string_view kExtendedXMPNamespace("http://ns.adobe.com/xmp/extension/\0", 35);
constexpr std::string_view kPNGXMPKeyword("XML:com.adobe.xmp");
// More blocks, chunks or boxes than this before the metadata ends the walk.
constexpr int kMaxParts = 1 << 16;
// A HEIF meta box larger than this is not read.
constexpr size_t kMaxMetaBox = size_t{16} << 20;

// Reads a big-endian number, so 01 02 gives 258. The caller must make sure that at + bytes lies
// within s and that bytes is at most 8. Zero bytes give 0, which the optional fields of a HEIF
// item location rely on. The cast to uint8_t keeps bytes of 0x80 and above from being
// sign-extended.
uint64_t be(std::string_view s, size_t at, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}
// Goes from the last byte down, so 10 00 00 00 gives 16. The caller must have four bytes at `at`.
uint32_t le32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 4; i-- > 0;) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

// The returned function keeps the FILE pointer, so the file must stay open as long as it is used.
// Each call seeks first and leaves the file position behind its read. A short read returns false,
// with `out` cut to the bytes that did arrive.
ReadAt readFile(FILE* in) {
  return [in](uint64_t offset, size_t size, std::string& out) {
    // off_t is signed, so a larger offset taken from a damaged file would turn negative in the
    // cast.
    if (offset > uint64_t(INT64_MAX) || fseeko(in, off_t(offset), SEEK_SET) != 0) return false;
    out.resize(size);
    const size_t n = std::fread(out.data(), 1, size, in);
    out.resize(n);
    return n == size;
  };
}

void tooLarge(const MetadataWarn& warn, std::string_view what, uint64_t size, uint64_t limit) {
  warn(fmt::format("metadata dropped: {} of {} bytes (at most {})", what, size, limit));
}

// APP1 markers before the first scan.
ImageMetadata fromJPEG(const ReadAt& read, const MetadataWarn& warn) {
  ImageMetadata m;
  bool extended = false;
  // Starts behind the two-byte start-of-image marker.
  uint64_t at = 2;
  std::string head, payload;
  for (int parts = 0; parts < kMaxParts && read(at, 4, head); ++parts) {
    if (static_cast<uint8_t>(head[0]) != 0xff) break;
    const uint8_t marker = static_cast<uint8_t>(head[1]);
    // Several 0xff bytes may stand before a marker code, so step a single byte and look again.
    if (marker == 0xff) {  // fill byte
      at += 1;
      continue;
    }
    // These markers stand alone: no length follows, and reading one would take the next marker for
    // a size.
    if (marker == 0x01 || marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2;
      continue;
    }
    if (marker == 0xda || marker == 0xd9) break;
    // The length counts its own two bytes but not the marker. With a length of 16 the payload is
    // 14 bytes at at + 4, and the next marker is at at + 18. Below 2 it is invalid, and the
    // subtraction that follows would wrap.
    const uint64_t length = be(head, 2, 2);
    if (length < 2) break;
    if (marker == 0xe1 && read(at + 4, size_t(length - 2), payload)) {
      if (payload.starts_with(kExifPrefix) && m.exif.empty()) {
        m.exif = payload.substr(kExifPrefix.size());
      } else if (payload.starts_with(kXMPNamespace) && m.xmp.empty()) {
        m.xmp = payload.substr(kXMPNamespace.size());
      } else if (payload.starts_with(kExtendedXMPNamespace)) {
        // The parts are not put together; the flag gives one warning after the walk, however many
        // segments there are.
        extended = true;
      }
    }
    at += 2 + length;
  }
  if (extended) warn("metadata dropped: extended XMP");
  return m;
}

// At most `limit` bytes inflated from the zlib stream `data`, or nothing.
std::optional<std::string> inflateBounded(std::string_view data, size_t limit, bool& over) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::string out;
  char buffer[1 << 14];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  int r = Z_OK;
  // Goes on while zlib reports progress. A stream cut short ends in Z_BUF_ERROR once its input is
  // used up, and so gives nothing, like a corrupt one.
  while (r == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    r = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    // Checked after each buffer of 16 KiB, so a small input that expands hugely costs at most one
    // buffer beyond the limit.
    if (out.size() > limit) {
      over = true;
      break;
    }
    if (r == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  if (r != Z_STREAM_END) return std::nullopt;
  return out;
}

// The bytes of an ImageMagick raw profile: a newline, its name, a newline,
// the byte count (after spaces), a newline, then the bytes in hexadecimal
// over lines; nothing when it is not one, or the count is wrong.
std::optional<std::string> rawProfile(std::string_view text, size_t limit) {
  // For example "\nexif\n 6\n457869660000\n" skips the name, reads a count of 6 and returns the
  // six bytes "Exif\0\0".
  size_t p = text.find_first_not_of('\n');
  if (p == std::string_view::npos) return std::nullopt;
  p = text.find('\n', p);
  if (p == std::string_view::npos) return std::nullopt;
  p = text.find_first_not_of(" \n", p);
  uint64_t count = 0;
  size_t digits = 0;
  // Twelve digits at most, so the count cannot overflow 64 bits. When nothing follows the name, p
  // is npos, the loop does not run and digits stays 0.
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9' && digits < 12; ++p, ++digits) count = count * 10 + uint64_t(text[p] - '0');
  if (digits == 0 || count > limit) return std::nullopt;
  std::string out;
  out.reserve(size_t(count));
  // The first half of a byte, or -1 when none is waiting. '4' then '5' gives 0x45, and white space
  // may stand between the two.
  int high = -1;
  for (; p < text.size() && out.size() < count; ++p) {
    const char c = text[p];
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(char(high << 4 | v));
      high = -1;
    }
  }
  if (out.size() != count) return std::nullopt;
  return out;
}

// The eXIf chunk and the iTXt chunk of keyword XML:com.adobe.xmp, their CRCs
// checked; else the raw profiles ImageMagick writes in text chunks ("Raw
// profile type exif", "... APP1", "... xmp").
ImageMetadata fromPNG(const ReadAt& read, const MetadataWarn& warn) {
  // Raw profiles are collected apart, so that the standard chunks win wherever they stand in the
  // file.
  ImageMetadata m, raw;
  // Behind the eight-byte PNG signature.
  uint64_t at = 8;
  std::string head, data;
  for (int parts = 0; parts < kMaxParts && read(at, 8, head); ++parts) {
    const uint64_t length = be(head, 0, 4);
    const std::string_view type = std::string_view(head).substr(4, 4);
    if (length > 0x7fffffff || type == "IEND") break;
    // A raw profile spells each byte as two hexadecimal digits, hence twice the XMP limit, with
    // some room for keyword and header lines.
    if ((type == "tEXt" || type == "zTXt" || type == "iTXt") && length <= 2 * kMaxXMPBytes + 1024) {
      std::string keyword;
      // A PNG keyword has at most 79 bytes and a NUL, so 80 bytes are enough to tell it without
      // reading the whole chunk.
      if (read(at + 8, size_t(std::min<uint64_t>(length, 80)), keyword)) keyword = keyword.substr(0, keyword.find('\0'));
      const bool rawExif = keyword == "Raw profile type exif" || keyword == "Raw profile type APP1";
      const bool rawXMP = keyword == "Raw profile type xmp";
      // A keyword shorter than the chunk leaves room for its NUL, so the cut behind it stays in
      // range. The four extra bytes read are the CRC.
      if (((rawExif && raw.exif.empty()) || (rawXMP && raw.xmp.empty())) && keyword.size() < length &&
          read(at + 8, size_t(length) + 4, data)) {
        // The CRC covers the chunk's type and data but not its length. `type` points into `head`,
        // so nothing may be read into `head` until the chunk is done with.
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), size_t(length));
        std::string_view body = std::string_view(data).substr(0, size_t(length)).substr(keyword.size() + 1);
        std::optional<std::string> text;
        bool over = false;
        if (crc != be(data, size_t(length), 4)) {
          text = std::nullopt;
        } else if (type == "tEXt") {
          // One byte for the compression method comes first; 0 is deflate, the only one PNG
          // defines.
          text = std::string(body);
        } else if (type == "zTXt" && !body.empty() && body[0] == 0) {
          text = inflateBounded(body.substr(1), 2 * kMaxXMPBytes + 1024, over);
        } else if (type == "iTXt" && body.size() >= 2) {
          // The body starts with the compression flag and method, then the language and the
          // translated keyword, each ended by a NUL. With both empty the NULs are at 2 and 3 and
          // the text starts at 4.
          const size_t language = body.find('\0', 2);
          const size_t translated = language == std::string_view::npos ? language : body.find('\0', language + 1);
          if (translated != std::string_view::npos && body[0] == 0) text = std::string(body.substr(translated + 1));
          if (translated != std::string_view::npos && body[0] == 1 && body[1] == 0) {
            text = inflateBounded(body.substr(translated + 1), 2 * kMaxXMPBytes + 1024, over);
          }
        }
        // Six more bytes for EXIF, as the profile may still carry the "Exif" prefix removed below.
        std::optional<std::string> bytes = text ? rawProfile(*text, rawExif ? kMaxExifBytes + 6 : kMaxXMPBytes) : std::nullopt;
        if (!bytes) {
          warn(fmt::format("metadata dropped: malformed {}", rawExif ? "EXIF" : "XMP"));
        } else if (rawExif) {
          raw.exif = std::string_view(*bytes).starts_with(kExifPrefix) ? bytes->substr(kExifPrefix.size()) : *bytes;
        } else {
          raw.xmp = std::move(*bytes);
        }
      }
    }
    const bool exif = type == "eXIf", text = type == "iTXt";
    if ((exif && m.exif.empty()) || (text && m.xmp.empty())) {
      // An iTXt chunk also holds keyword, language and translated keyword, so it may be somewhat
      // longer than the XMP itself.
      const uint64_t limit = exif ? kMaxExifBytes : kMaxXMPBytes + 1024;
      std::string keyword;
      if (text && read(at + 8, size_t(std::min<uint64_t>(length, 80)), keyword)) keyword = keyword.substr(0, keyword.find('\0'));
      if (length > limit) {
        if (exif) tooLarge(warn, "EXIF", length, kMaxExifBytes);
        // iTXt carries any kind of text, so only a chunk with the XMP keyword is worth a warning.
        if (text && keyword == kPNGXMPKeyword) tooLarge(warn, "XMP", length, kMaxXMPBytes);
      } else if ((exif || keyword == kPNGXMPKeyword) && read(at + 8, size_t(length) + 4, data)) {
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), size_t(length));
        if (crc != be(data, size_t(length), 4)) {
          warn(fmt::format("metadata dropped: malformed {}", exif ? "EXIF" : "XMP"));
        } else if (exif) {
          m.exif = data.substr(0, size_t(length));
        } else {
          // keyword\0, compression flag and method, language\0, translated keyword\0, text
          std::string_view body = std::string_view(data).substr(0, size_t(length));
          size_t p = keyword.size() + 1;
          // The keyword has 17 bytes, so p is 18: flag at 18, method at 19, language from 20. The
          // size check comes first because a start beyond the end must not count as found; once
          // `translated` is found, body[p] and body[p + 1] exist as well.
          const size_t language = p + 2 <= body.size() ? body.find('\0', p + 2) : std::string_view::npos;
          const size_t translated = language == std::string_view::npos ? language : body.find('\0', language + 1);
          if (translated == std::string_view::npos || (body[p] != 0 && (body[p] != 1 || body[p + 1] != 0))) {
            warn("metadata dropped: malformed XMP");
          } else if (body[p] == 0) {
            m.xmp = std::string(body.substr(translated + 1));
          } else {
            bool over = false;
            std::optional<std::string> inflated = inflateBounded(body.substr(translated + 1), kMaxXMPBytes, over);
            // `over` is asked first, so that too much data is reported by its size and not as
            // malformed.
            if (over) {
              warn(fmt::format("metadata dropped: XMP of more than {} bytes", kMaxXMPBytes));
            } else if (!inflated) {
              warn("metadata dropped: malformed XMP");
            } else {
              m.xmp = std::move(*inflated);
            }
          }
        }
      }
    }
    // Four bytes each for length, type and CRC surround the data.
    at += 12 + length;
  }
  if (m.exif.empty()) m.exif = std::move(raw.exif);
  if (m.xmp.empty()) m.xmp = std::move(raw.xmp);
  return m;
}

// The EXIF and "XMP " chunks of the RIFF container.
ImageMetadata fromWebP(const ReadAt& read, const MetadataWarn& warn) {
  ImageMetadata m;
  std::string head;
  if (!read(0, 12, head)) return m;
  // The RIFF size leaves out the first eight bytes: a field of 100 means the file ends at 108.
  const uint64_t end = uint64_t{le32(head, 4)} + 8;
  uint64_t at = 12;
  for (int parts = 0; parts < kMaxParts && at + 8 <= end && read(at, 8, head); ++parts) {
    const std::string_view type = std::string_view(head).substr(0, 4);
    const uint64_t size = le32(head, 4);
    const bool exif = type == "EXIF", xmp = type == "XMP ";
    if (exif || xmp) {
      // The prefix some writers put before the EXIF data is allowed for here, since it is removed
      // after reading.
      const uint64_t limit = exif ? kMaxExifBytes + kExifPrefix.size() : kMaxXMPBytes;
      std::string& into = exif ? m.exif : m.xmp;
      if (size > limit) {
        tooLarge(warn, exif ? "EXIF" : "XMP", size, exif ? kMaxExifBytes : kMaxXMPBytes);
      } else if (into.empty() && read(at + 8, size_t(size), into)) {
        if (exif && std::string_view(into).starts_with(kExifPrefix)) into.erase(0, kExifPrefix.size());
      } else {
        into.clear();
      }
    }
    // Chunks are padded to an even length that the size does not show: a size of 5 moves on by 8 +
    // 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return m;
}

ImageMetadata fromTIFF(const ReadAt& read) {
  ImageMetadata m;
  m.exif = exifOfTIFF(read, &m.xmp);
  return m;
}

// Reads big-endian fields of a box's payload; any read past the end fails the whole parse.
struct Cursor {
  // `at` never passes the end of `s`, so s.size() - at cannot wrap. Once `ok` is false it stays so
  // and reads give 0 or an empty view, which lets callers read several fields and check once. The
  // views returned point into `s`.
  std::string_view s;
  size_t at = 0;
  bool ok = true;
  uint64_t uint(size_t bytes) {
    if (!ok || bytes > s.size() - at) {
      ok = false;
      return 0;
    }
    const uint64_t v = be(s, at, bytes);
    at += bytes;
    return v;
  }
  std::string_view take(size_t bytes) {
    if (!ok || bytes > s.size() - at) {
      ok = false;
      return {};
    }
    at += bytes;
    return s.substr(at - bytes, bytes);
  }
  // Text up to the next NUL, which is stepped over. Without a NUL the parse fails.
  std::string_view cstring() {
    const size_t end = ok ? s.find('\0', at) : std::string_view::npos;
    if (end == std::string_view::npos) {
      ok = false;
      return {};
    }
    std::string_view v = s.substr(at, end - at);
    at = end + 1;
    return v;
  }
};

// Calls `body(type, payload)` for each box laid in `s`.
template <typename Body>
void forEachBox(std::string_view s, Body&& body) {
  Cursor c{s};
  for (int parts = 0; parts < kMaxParts && c.ok && c.at + 8 <= s.size(); ++parts) {
    const size_t start = c.at;
    // The size counts the box's own header: 16 means 8 bytes of payload. 1 announces a 64-bit size
    // behind the type, and 0 means up to the end.
    uint64_t size = c.uint(4);
    const std::string_view type = c.take(4);
    if (size == 1) size = c.uint(8);
    if (size == 0) size = s.size() - start;
    // A size smaller than the header would move backwards or stand still, and one beyond the rest
    // would reach outside `s`. Either ends the walk, with the boxes already passed on kept.
    if (!c.ok || size < c.at - start || size > s.size() - start) return;
    body(type, s.substr(c.at, size_t(size - (c.at - start))));
    c.at = start + size_t(size);
  }
}

struct Extent {
  uint64_t offset, length;
};
// The views point into the meta box's buffer, so an item must not outlive it. `construction` tells
// what the extents count from: 0 is the file, 1 the idat box.
struct Item {
  uint32_t id = 0;
  std::string_view type, contentType;
  int construction = 0;
  std::vector<Extent> extents;
};

// The Exif item and the XMP item (type "mime", content type application/rdf+xml) of the file's meta box.
ImageMetadata fromHEIF(const ReadAt& read, FILE* in, const MetadataWarn& warn) {
  ImageMetadata m;
  // The file size is needed to resolve a box that runs to the end and to refuse one that claims
  // more.
  if (fseeko(in, 0, SEEK_END) != 0) return m;
  const off_t fileSize = ftello(in);
  if (fileSize <= 0) return m;
  // The top-level boxes, up to "meta".
  std::string meta;
  uint64_t at = 0;
  std::string head;
  for (int parts = 0; parts < kMaxParts && read(at, 8, head); ++parts) {
    uint64_t size = be(head, 0, 4), header = 8;
    if (size == 1) {
      if (!read(at + 8, 8, head)) break;
      size = be(head, 0, 8), header = 16;
    }
    if (size == 0) size = uint64_t(fileSize) - at;
    if (size < header || size > uint64_t(fileSize) - at) break;
    // Read again from the file, because a 64-bit size has overwritten `head`.
    std::string type;
    read(at + 4, 4, type);
    if (type == "meta") {
      if (size - header > kMaxMetaBox || !read(at + header, size_t(size - header), meta)) return m;
      break;
    }
    at += size;
  }
  // The meta box opens with four bytes of version and flags, skipped before its child boxes are
  // walked.
  if (meta.size() < 4) return m;
  std::vector<Item> items;
  std::string_view idat;
  // The first pass gathers items and idat, the second gives the items their places. In a single
  // pass, an iloc box standing before iinf would find no items to fill.
  forEachBox(std::string_view(meta).substr(4), [&](std::string_view type, std::string_view box) {
    if (type == "idat") idat = box;
    if (type == "iinf") {
      Cursor c{box};
      const uint64_t version = c.uint(1);
      c.uint(3);
      // The entry count is only stepped over, as the entries are boxes themselves. Its width
      // depends on the version.
      c.uint(version == 0 ? 2 : 4);
      if (!c.ok) return;
      forEachBox(box.substr(c.at), [&](std::string_view t, std::string_view infe) {
        if (t != "infe") return;
        Cursor e{infe};
        const uint64_t v = e.uint(1);
        e.uint(3);
        // Entries before version 2 have no four-letter item type to match.
        if (v < 2) return;
        Item item;
        item.id = uint32_t(e.uint(v == 2 ? 2 : 4));
        e.uint(2);
        item.type = e.take(4);
        // The item name is passed over, since the content type of a "mime" item comes after it.
        e.cstring();
        if (item.type == "mime") item.contentType = e.cstring();
        if (e.ok) items.push_back(item);
      });
    }
  });
  forEachBox(std::string_view(meta).substr(4), [&](std::string_view type, std::string_view box) {
    if (type != "iloc") return;
    Cursor c{box};
    const uint64_t version = c.uint(1);
    c.uint(3);
    const uint64_t sizes = c.uint(1), more = c.uint(1);
    // Each half byte is a field width: 0x44 means four-byte offsets and four-byte lengths. A width
    // of 0 means the field is absent, and it then reads as 0.
    const size_t offsetSize = size_t(sizes >> 4), lengthSize = size_t(sizes & 15), baseSize = size_t(more >> 4);
    const size_t indexSize = version >= 1 ? size_t(more & 15) : 0;
    const uint64_t count = c.uint(version < 2 ? 2 : 4);
    // The count comes from the file. Checking c.ok ends the loop as soon as the box runs out,
    // however large the count.
    for (uint64_t i = 0; i < count && c.ok; ++i) {
      const uint32_t id = uint32_t(c.uint(version < 2 ? 2 : 4));
      const int construction = version >= 1 ? int(c.uint(2) & 15) : 0;
      c.uint(2);
      const uint64_t base = c.uint(baseSize);
      const uint64_t extents = c.uint(2);
      std::vector<Extent> list;
      for (uint64_t k = 0; k < extents && c.ok; ++k) {
        c.uint(indexSize);
        const uint64_t offset = c.uint(offsetSize), length = c.uint(lengthSize);
        list.push_back({base + offset, length});
      }
      for (Item& item : items) {
        if (item.id == id) {
          item.construction = construction;
          item.extents = list;
        }
      }
    }
  });
  // Joins an item's extents in their order. The total is checked before any data is read, so a
  // false length cannot cause a huge allocation.
  auto data = [&](const Item& item, size_t limit, std::string_view what) -> std::optional<std::string> {
    uint64_t total = 0;
    // Each length counts as at most limit + 1: with a limit of 100, a length near 2^64 adds 101,
    // which is still too large but cannot wrap the sum. The size in the warning is therefore a
    // capped one.
    for (const Extent& e : item.extents) total += std::min<uint64_t>(e.length, limit + 1);
    if (total > limit) {
      tooLarge(warn, what, total, limit);
      return std::nullopt;
    }
    std::string out, part;
    for (const Extent& e : item.extents) {
      if (item.construction == 0) {
        if (!read(e.offset, size_t(e.length), part)) return std::nullopt;
      } else if (item.construction == 1 && e.offset <= idat.size() && e.length <= idat.size() - e.offset) {
        part.assign(idat.substr(size_t(e.offset), size_t(e.length)));
      } else {
        return std::nullopt;
      }
      out += part;
    }
    return out;
  };
  for (const Item& item : items) {
    if (item.type == "Exif" && m.exif.empty()) {
      // A 32-bit offset from its end to the TIFF header, then the Exif data.
      std::optional<std::string> exif = data(item, kMaxExifBytes + 4 + kExifPrefix.size(), "EXIF");
      if (!exif || exif->size() < 4) continue;
      // With 00 00 00 06 followed by "Exif\0\0", skip is 6 and the TIFF header starts at byte 10.
      const uint64_t skip = be(*exif, 0, 4);
      if (skip > exif->size() - 4) {
        warn("metadata dropped: malformed EXIF");
        continue;
      }
      m.exif = exif->substr(4 + size_t(skip));
    } else if (item.type == "mime" && item.contentType == "application/rdf+xml" && m.xmp.empty()) {
      if (std::optional<std::string> xmp = data(item, kMaxXMPBytes, "XMP")) m.xmp = std::move(*xmp);
    }
  }
  return m;
}

// Drops what is not sound, with a warning.
void settle(ImageMetadata& m, const MetadataWarn& warn) {
  // Size comes before soundness, so only data within the limit is parsed.
  if (!m.exif.empty()) {
    if (m.exif.size() > kMaxExifBytes) {
      tooLarge(warn, "EXIF", m.exif.size(), kMaxExifBytes);
      m.exif.clear();
    } else if (!exifIsSound(m.exif)) {
      warn("metadata dropped: malformed EXIF");
      m.exif.clear();
    }
  }
  while (!m.xmp.empty() && m.xmp.back() == '\0') m.xmp.pop_back();
  // The NULs at the end are gone by now, so padding does not count towards the size and any NUL
  // left lies inside the text.
  if (!m.xmp.empty()) {
    if (m.xmp.size() > kMaxXMPBytes) {
      tooLarge(warn, "XMP", m.xmp.size(), kMaxXMPBytes);
      m.xmp.clear();
    } else if (m.xmp.find('\0') != std::string::npos || !text::isValidUtf8(m.xmp)) {
      warn("metadata dropped: malformed XMP");
      m.xmp.clear();
    }
  }
}

}  // namespace

// An unknown format gives empty metadata without a warning.
ImageMetadata readImageMetadata(FILE* in, std::string_view format, const MetadataWarn& warn) {
  const ReadAt read = readFile(in);
  ImageMetadata m;
  if (format == "jpeg") m = fromJPEG(read, warn);
  else if (format == "png") m = fromPNG(read, warn);
  else if (format == "webp") m = fromWebP(read, warn);
  else if (format == "tiff") m = fromTIFF(read);
  else if (format == "avif" || format == "heif") m = fromHEIF(read, in, warn);
  // The walkers leave the position anywhere and may have hit the end of the file, so position and
  // error flags are reset for whoever reads the image next.
  std::fseek(in, 0, SEEK_SET);
  std::clearerr(in);
  settle(m, warn);
  return m;
}

// Leaves out every APP1 segment before the first scan, whatever its payload, and copies the other
// segments unchanged. Input without the start-of-image marker comes back as it is.
std::string jpegWithoutMetadata(std::string_view jpeg) {
  if (!jpeg.starts_with("\xff\xd8")) return std::string(jpeg);
  std::string out(jpeg.substr(0, 2));
  size_t at = 2;
  for (int parts = 0; parts < kMaxParts && at + 4 <= jpeg.size(); ++parts) {
    const uint8_t marker = static_cast<uint8_t>(jpeg[at + 1]);
    if (static_cast<uint8_t>(jpeg[at]) != 0xff || marker == 0xda || marker == 0xd9) break;
    if (marker == 0xff) {  // a fill byte, left out: kept, it could join what follows a dropped marker
      at += 1;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      out += jpeg.substr(at, 2);
      at += 2;
      continue;
    }
    const size_t length = size_t(be(jpeg, at + 2, 2));
    // A segment that claims more than is there returns the whole input unchanged, rather than a
    // picture cut by a wrong length.
    if (length < 2 || at + 2 + length > jpeg.size()) return std::string(jpeg);
    if (marker != 0xe1) out += jpeg.substr(at, 2 + length);
    at += 2 + length;
  }
  // From the first scan on, or wherever the walk stopped, the bytes are copied as they are, so the
  // compressed data is not touched.
  out += jpeg.substr(at);
  return out;
}

bool holdsMetadata(std::string_view target) {
  return target == "jpeg" || target == "png" || target == "webp" || target == "avif" || target == "tiff";
}

ImageMetadata fitMetadata(ImageMetadata metadata, std::string_view target, uint32_t width, uint32_t height,
                          const MetadataWarn& warn) {
  // Each block that is present gets its own warning; without metadata nothing is said.
  if (!holdsMetadata(target)) {
    if (!metadata.exif.empty()) warn(fmt::format("metadata dropped: {} holds no EXIF", target));
    if (!metadata.xmp.empty()) warn(fmt::format("metadata dropped: {} holds no XMP", target));
    return {};
  }
  if (!metadata.exif.empty()) patchExif(metadata.exif, width, height);
  // A JPEG segment has a 16-bit length that counts itself, so the 29-byte namespace and the XMP
  // must share 65533 bytes. Only the XMP is dropped; the EXIF stays.
  if (target == "jpeg" && metadata.xmp.size() > kMaxJPEGXMPBytes) {
    warn(fmt::format("metadata dropped: XMP of {} bytes does not fit a JPEG marker (at most {})", metadata.xmp.size(),
                     kMaxJPEGXMPBytes));
    metadata.xmp.clear();
  }
  return metadata;
}

}  // namespace converter
