#include "converter/image/image_exif.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace converter {

namespace {

constexpr uint16_t kOrientation = 0x0112;
constexpr uint16_t kXMPTag = 700;
constexpr uint16_t kExifDirectory = 0x8769;
constexpr uint16_t kGPSDirectory = 0x8825;
constexpr uint16_t kInteropDirectory = 0xA005;
constexpr uint16_t kPixelXDimension = 0xA002;
constexpr uint16_t kPixelYDimension = 0xA003;
// The tags of a first directory that describe the picture's origin rather
// than its layout, and its orientation (1 once the pixels are turned).
constexpr uint16_t kDescriptiveTags[] = {0x010E, 0x010F, 0x0110, kOrientation, 0x0131, 0x0132, 0x013B, 0x8298};

// A directory of more entries is not read.
constexpr uint32_t kMaxEntries = 1024;
// The most the values of the directories moved take, the XMP packet included.
constexpr size_t kMaxValueBytes = size_t{2} << 20;

uint16_t get16(std::string_view s, size_t at, bool little) {
  const auto b = [&](size_t i) { return uint16_t(static_cast<uint8_t>(s[at + i])); };
  return little ? uint16_t(b(0) | b(1) << 8) : uint16_t(b(0) << 8 | b(1));
}
uint32_t get32(std::string_view s, size_t at, bool little) {
  const uint32_t a = get16(s, at, little), b = get16(s, at + 2, little);
  return little ? a | b << 16 : a << 16 | b;
}
void put16(std::string& s, size_t at, uint16_t v, bool little) {
  s[at + (little ? 0 : 1)] = static_cast<char>(v & 0xff);
  s[at + (little ? 1 : 0)] = static_cast<char>(v >> 8);
}
void put32(std::string& s, size_t at, uint32_t v, bool little) {
  put16(s, at + (little ? 0 : 2), uint16_t(v & 0xffff), little);
  put16(s, at + (little ? 2 : 0), uint16_t(v >> 16), little);
}

// The bytes of one value of a TIFF type, 0 for a type not known.
size_t typeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;    // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                     // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4;   // LONG, SLONG, FLOAT, IFD
    case 5: case 10: case 12: return 8;           // RATIONAL, SRATIONAL, DOUBLE
    default: return 0;
  }
}
// The unit whose bytes trade places when the byte order changes: a rational is two LONGs.
size_t swapUnit(uint16_t type) { return type == 5 || type == 10 ? 4 : typeSize(type); }

bool isDirectoryPointer(uint16_t tag, int depth) {
  return (depth == 0 && (tag == kExifDirectory || tag == kGPSDirectory)) || (depth == 1 && tag == kInteropDirectory);
}

// One entry of a directory read into memory; a pointer to a directory holds that directory.
struct Entry {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  std::string value;  // count values in the order of `value`'s source
  std::vector<Entry> directory;
  bool isDirectory = false;
  // The entry's 4-byte field as the file states it (an offset into the file itself): written back unchanged.
  bool raw = false;
};

struct Header {
  bool little = true;
  uint32_t first = 0;
};

std::optional<Header> readHeader(const ReadAt& read) {
  std::string h;
  if (!read(0, 8, h) || h.size() < 8) return std::nullopt;
  const bool little = h.starts_with("II");
  if (!little && !h.starts_with("MM")) return std::nullopt;
  if (get16(h, 2, little) != 42) return std::nullopt;
  return Header{little, get32(h, 4, little)};
}

// The directory at `offset`, with the entries `keep` takes at this depth,
// its pointers to the Exif, GPS and interoperability directories followed.
// Values past the budget or that cannot be read are left out.
using Keep = bool (*)(uint16_t tag, int depth);

std::optional<std::vector<Entry>> readDirectory(const ReadAt& read, bool little, uint64_t offset, int depth,
                                                size_t& budget, Keep keep) {
  std::string head;
  if (!read(offset, 2, head) || head.size() < 2) return std::nullopt;
  const uint32_t n = get16(head, 0, little);
  if (n == 0 || n > kMaxEntries) return std::nullopt;
  std::string table;
  if (!read(offset + 2, size_t{n} * 12, table) || table.size() < size_t{n} * 12) return std::nullopt;
  std::vector<Entry> entries;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = size_t{i} * 12;
    Entry entry;
    entry.tag = get16(table, e, little);
    entry.type = get16(table, e + 2, little);
    entry.count = get32(table, e + 4, little);
    if (!keep(entry.tag, depth)) continue;
    const uint32_t field = get32(table, e + 8, little);
    if (isDirectoryPointer(entry.tag, depth)) {
      if ((entry.type != 4 && entry.type != 13) || entry.count != 1) continue;
      std::optional<std::vector<Entry>> sub = readDirectory(read, little, field, depth + 1, budget, keep);
      if (!sub || sub->empty()) continue;
      entry.type = 4;
      entry.directory = std::move(*sub);
      entry.isDirectory = true;
      entries.push_back(std::move(entry));
      continue;
    }
    const size_t size = typeSize(entry.type);
    if (size == 0 || entry.count == 0) continue;
    const uint64_t bytes = uint64_t{entry.count} * size;
    if (bytes > budget) continue;
    if (bytes <= 4) {
      entry.value = table.substr(e + 8, size_t(bytes));
    } else if (!read(field, size_t(bytes), entry.value) || entry.value.size() != bytes) {
      continue;
    }
    budget -= size_t(bytes);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Every value in the other byte order.
void swapValues(std::vector<Entry>& entries) {
  for (Entry& e : entries) {
    if (e.isDirectory) {
      swapValues(e.directory);
      continue;
    }
    const size_t unit = swapUnit(e.type);
    if (unit < 2 || e.raw) continue;
    for (size_t at = 0; at + unit <= e.value.size(); at += unit) std::reverse(e.value.begin() + at, e.value.begin() + at + unit);
  }
}

// Pads `out` so that its end lies at an even offset of the file.
void align(std::string& out, uint64_t base) {
  if ((base + out.size()) % 2) out.push_back('\0');
}

// Appends the directory (its values, then its own directories, after its
// table) to `out`, whose first byte lies at `base` in the file; values are
// already in the file's byte order. Returns the directory's offset.
uint32_t writeDirectory(std::string& out, uint64_t base, std::vector<Entry> entries, bool little, uint32_t next) {
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  align(out, base);
  const size_t at = out.size();
  const uint32_t offset = uint32_t(base + at);
  out.resize(at + 2 + 12 * entries.size() + 4, '\0');
  put16(out, at, uint16_t(entries.size()), little);
  put32(out, at + 2 + 12 * entries.size(), next, little);
  for (size_t k = 0; k < entries.size(); ++k) {
    const Entry& e = entries[k];
    const size_t field = at + 2 + 12 * k;
    put16(out, field, e.tag, little);
    put16(out, field + 2, e.type, little);
    put32(out, field + 4, e.isDirectory ? 1 : e.count, little);
    if (e.isDirectory) {
      const uint32_t sub = writeDirectory(out, base, e.directory, little, 0);
      put32(out, field + 8, sub, little);
    } else if (e.raw || e.value.size() <= 4) {
      std::memcpy(out.data() + field + 8, e.value.data(), std::min<size_t>(4, e.value.size()));
    } else {
      align(out, base);
      put32(out, field + 8, uint32_t(base + out.size()), little);
      out += e.value;
    }
  }
  return offset;
}

bool keepMetadata(uint16_t tag, int depth) {
  if (depth > 0) return true;
  if (tag == kXMPTag || tag == kExifDirectory || tag == kGPSDirectory) return true;
  return std::find(std::begin(kDescriptiveTags), std::end(kDescriptiveTags), tag) != std::end(kDescriptiveTags);
}

ReadAt readString(std::string_view data) {
  return [data](uint64_t offset, size_t size, std::string& out) {
    if (offset > data.size() || size > data.size() - offset) return false;
    out.assign(data.substr(size_t(offset), size));
    return true;
  };
}

// The metadata entries of the first directory of the structure `read` gives, in its byte order.
std::optional<std::vector<Entry>> metadataEntries(const ReadAt& read, Header& header) {
  std::optional<Header> h = readHeader(read);
  if (!h) return std::nullopt;
  header = *h;
  size_t budget = kMaxValueBytes;
  return readDirectory(read, header.little, header.first, 0, budget, keepMetadata);
}

// Calls `body` with the position of each entry of the directory at `ifd` that lies within `s`.
template <typename Body>
void forEachEntry(std::string_view s, uint64_t ifd, bool little, Body&& body) {
  if (ifd + 2 > s.size()) return;
  const uint32_t n = get16(s, size_t(ifd), little);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t e = ifd + 2 + 12 * uint64_t{i};
    if (e + 12 > s.size()) return;
    body(size_t(e));
  }
}

}  // namespace

bool exifIsSound(std::string_view exif) {
  if (exif.size() < 8) return false;
  const bool little = exif.starts_with(std::string_view("II*\0", 4));
  if (!little && !exif.starts_with(std::string_view("MM\0*", 4))) return false;
  const uint64_t ifd = get32(exif, 4, little);
  if (ifd < 8 || ifd + 2 > exif.size()) return false;
  const uint32_t n = get16(exif, size_t(ifd), little);
  return n > 0 && ifd + 2 + 12 * uint64_t{n} <= exif.size();
}

void patchExif(std::string& exif, uint32_t width, uint32_t height) {
  if (!exifIsSound(exif)) return;
  const bool little = exif[0] == 'I';
  uint64_t exifDirectory = 0;
  forEachEntry(exif, get32(exif, 4, little), little, [&](size_t e) {
    const uint16_t tag = get16(exif, e, little), type = get16(exif, e + 2, little);
    const uint32_t count = get32(exif, e + 4, little);
    if (tag == kOrientation && type == 3 && count == 1) put16(exif, e + 8, 1, little);
    if (tag == kExifDirectory && (type == 4 || type == 13) && count == 1) exifDirectory = get32(exif, e + 8, little);
  });
  if (exifDirectory < 8) return;
  forEachEntry(exif, exifDirectory, little, [&](size_t e) {
    const uint16_t tag = get16(exif, e, little), type = get16(exif, e + 2, little);
    if ((tag != kPixelXDimension && tag != kPixelYDimension) || get32(exif, e + 4, little) != 1) return;
    const uint32_t value = tag == kPixelXDimension ? width : height;
    if (type == 3 && value <= 0xffff) {
      put32(exif, e + 8, 0, little);
      put16(exif, e + 8, uint16_t(value), little);
    } else if (type == 3 || type == 4) {
      put16(exif, e + 2, 4, little);
      put32(exif, e + 8, value, little);
    }
  });
}

std::string exifOfTIFF(const ReadAt& read, std::string* xmp) {
  Header header;
  std::optional<std::vector<Entry>> entries = metadataEntries(read, header);
  if (!entries) return {};
  std::vector<Entry> kept;
  for (Entry& e : *entries) {
    if (e.tag != kXMPTag) {
      kept.push_back(std::move(e));
    } else if (xmp && (e.type == 1 || e.type == 7)) {
      *xmp = std::move(e.value);
    }
  }
  // An orientation alone says nothing of the picture's origin: the decoder has already applied it.
  if (std::all_of(kept.begin(), kept.end(), [](const Entry& e) { return e.tag == kOrientation; })) return {};
  std::string out = header.little ? std::string("II*\0\x08\0\0\0", 8) : std::string("MM\0*\0\0\0\x08", 8);
  writeDirectory(out, 0, std::move(kept), header.little, 0);
  return out;
}

Status addMetadataToTIFF(FILE* file, std::string_view exif, std::string_view xmp) {
  const Error failed("tiff: cannot add metadata");
  const ReadAt readFile = [file](uint64_t offset, size_t size, std::string& out) {
    if (offset > uint64_t(INT64_MAX) || fseeko(file, off_t(offset), SEEK_SET) != 0) return false;
    out.resize(size);
    const size_t n = std::fread(out.data(), 1, size, file);
    out.resize(n);
    return n == size;
  };
  if (std::fflush(file) != 0) return failed;
  std::optional<Header> header = readHeader(readFile);
  if (!header) return failed;
  const bool little = header->little;
  // The first directory as it stands: its entries' fields are kept byte for byte.
  std::string head, table;
  if (!readFile(header->first, 2, head)) return failed;
  const uint32_t n = get16(head, 0, little);
  if (n == 0 || n > kMaxEntries || !readFile(header->first + 2, size_t{n} * 12 + 4, table)) return failed;
  std::vector<Entry> entries;
  for (uint32_t i = 0; i < n; ++i) {
    Entry e;
    e.tag = get16(table, 12 * i, little);
    e.type = get16(table, 12 * i + 2, little);
    e.count = get32(table, 12 * i + 4, little);
    e.value = table.substr(12 * i + 8, 4);
    e.raw = true;
    entries.push_back(std::move(e));
  }
  const uint32_t next = get32(table, size_t{n} * 12, little);
  auto stated = [&](uint16_t tag) {
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.raw && e.tag == tag; });
  };
  Header exifHeader;
  std::optional<std::vector<Entry>> added =
      exif.empty() ? std::vector<Entry>{} : metadataEntries(readString(exif), exifHeader);
  if (added) {
    if (!exif.empty() && exifHeader.little != little) swapValues(*added);
    for (Entry& e : *added)
      if (e.tag != kXMPTag && !stated(e.tag)) entries.push_back(std::move(e));
  }
  if (!xmp.empty() && !stated(kXMPTag)) {
    Entry e;
    e.tag = kXMPTag;
    e.type = 1;
    e.count = uint32_t(xmp.size());
    e.value = std::string(xmp);
    entries.push_back(std::move(e));
  }
  if (entries.size() == n) return {};
  if (entries.size() > 0xffff || fseeko(file, 0, SEEK_END) != 0) return failed;
  const off_t end = ftello(file);
  if (end < 0) return failed;
  std::string out;
  const uint32_t first = writeDirectory(out, uint64_t(end), std::move(entries), little, next);
  if (uint64_t(end) + out.size() > UINT32_MAX) return failed;
  if (std::fwrite(out.data(), 1, out.size(), file) != out.size()) return failed;
  std::string pointer(4, '\0');
  put32(pointer, 0, first, little);
  if (fseeko(file, 4, SEEK_SET) != 0 || std::fwrite(pointer.data(), 1, 4, file) != 4) return failed;
  if (std::fflush(file) != 0 || fseeko(file, 0, SEEK_END) != 0) return failed;
  return {};
}

}  // namespace converter
