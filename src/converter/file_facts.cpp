/*
 * Turns a path into one line of facts, picking a reader by the catalogue's category for the
 * extension, with PDFs taken out first. Images are then told apart by their signature bytes: a
 * head of up to 64 KiB is read, and the readers that must walk further get the open file and seek
 * in it themselves. An image reader that cannot make sense of its header gives nullopt, which
 * imageFacts turns into a plain sentence, not an error. Data files are read whole within a size
 * bound, while PDFs and recordings are left to outside programs.
 */
#include "converter/file_facts.h"

#include "base/files.h"
#include "base/paths.h"
#include "catalogue/catalogue.h"
#include "converter/value/json_reader.h"
#include "converter/value/toml_reader.h"
#include "converter/value/yaml_reader.h"
#include "ffmpeg/ffmpeg.h"
#include "process/path_argument.h"
#include "process/process.h"
#include "workbook/sheet_source.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace converter {
namespace {

// The most frames an animation is said to have; more reads "more than".
constexpr uint32_t kMostFrames = 10000;
// How much of a header is looked at.
constexpr size_t kHeadBytes = 64 * 1024;

// Closes the stream on every way out of imageFacts. `f` is null when the open failed and must be
// checked before use.
struct File {
  std::FILE* f = nullptr;
  explicit File(const std::string& path) : f(std::fopen(path.c_str(), "rbe")) {}
  ~File() {
    if (f) std::fclose(f);
  }
};

// The bytes are widened before the shift, since a byte from 0x80 up moved left by 24 would run
// into an int's sign bit. The caller must know the bytes are there; none of these helpers checks.
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t le32(const uint8_t* p) { return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }
uint32_t le24(const uint8_t* p) { return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }

// The walks in gif and webp stop at kMostFrames + 1, which is enough here: 10000 gives "10000
// frames", 10001 gives "more than 10000 frames".
std::string frames(uint64_t n) {
  if (n > kMostFrames) return fmt::format("more than {} frames", kMostFrames);
  return fmt::format("{} {}", n, n == 1 ? "frame" : "frames");
}

std::string picture(uint64_t w, uint64_t h, std::string_view colour, uint64_t frameCount) {
  return fmt::format("{} x {}, {}, {}", w, h, colour, frames(frameCount));
}

std::optional<std::string> png(const std::vector<uint8_t>& h) {
  // 33 bytes are the 8 of the signature and the whole IHDR chunk (length, type, 13 bytes of data,
  // CRC), so the fixed offsets up to 25 can be read.
  if (h.size() < 33 || std::memcmp(h.data() + 12, "IHDR", 4) != 0) return std::nullopt;
  const uint8_t depth = h[24], type = h[25];
  bool alpha = type == 4 || type == 6;
  std::string_view colour = type == 0 ? "grey" : type == 2 ? "RGB" : type == 3 ? "palette" : type == 4 ? "grey and alpha" : "RGBA";
  uint64_t count = 1;
  // An animation says so (acTL) before its first picture data; a palette's transparency is tRNS.
  for (size_t at = 8; at + 12 <= h.size();) {
    // A chunk takes 12 bytes beside its data (length, type, CRC): from IHDR at 8 with 13 bytes of
    // data, the next is at 33.
    const uint32_t length = be32(h.data() + at);
    const std::string_view type4(reinterpret_cast<const char*>(h.data() + at + 4), 4);
    if (type4 == "IDAT") break;
    if (type4 == "acTL" && at + 12 <= h.size()) count = be32(h.data() + at + 8);
    if (type4 == "tRNS") alpha = true;
    // Must come before the step: 12 + length is 32-bit arithmetic, so a length of 0xfffffff4 would
    // wrap to 0 and the loop would stay on this chunk for good.
    if (length > h.size()) break;
    at += 12 + length;
  }
  std::string c(colour);
  // Types 4 and 6 already have their alpha in `colour`; only a palette needs the extra words.
  if (type == 3 && alpha) c += " with transparency";
  if (depth == 16) c += ", 16-bit";
  return picture(be32(h.data() + 16), be32(h.data() + 20), c, count);
}

// Walks the marker segments in the file, not in the head, because metadata before the frame header
// can be longer than 64 KiB. The seek to 2 passes the start marker and undoes the caller's
// reading.
std::optional<std::string> jpeg(std::FILE* f) {
  uint8_t b[8];
  if (std::fseek(f, 2, SEEK_SET) != 0) return std::nullopt;
  for (int markers = 0; markers < 1000; ++markers) {
    if (std::fread(b, 1, 4, f) != 4 || b[0] != 0xff) return std::nullopt;
    const uint8_t m = b[1];
    const uint16_t length = be16(b + 2);
    // The frame headers are C0 to CF without C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding). After the length come precision, height, width and component count, so height is at
    // b + 1 and width at b + 3.
    if (m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc) {
      if (std::fread(b, 1, 6, f) != 6) return std::nullopt;
      const uint8_t components = b[5];
      std::string_view colour = components == 1 ? "grey" : components == 4 ? "CMYK" : "RGB";
      return picture(be16(b + 3), be16(b + 1), colour, 1);
    }
    // The length counts its own two bytes; a smaller value would seek backwards.
    if (length < 2 || std::fseek(f, length - 2, SEEK_CUR) != 0) return std::nullopt;
  }
  return std::nullopt;
}

// Skips a GIF's data sub-blocks; false at the end of the file.
bool skipBlocks(std::FILE* f) {
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == 0) return true;
    // A seek past the end of a regular file succeeds, so a cut-off block shows only at the next
    // fgetc.
    if (std::fseek(f, c, SEEK_CUR) != 0) return false;
  }
  return false;
}

std::optional<std::string> gif(std::FILE* f, const std::vector<uint8_t>& h) {
  if (h.size() < 13) return std::nullopt;
  const uint16_t w = le16(h.data() + 6), ht = le16(h.data() + 8);
  const uint8_t flags = h[10];
  // The header takes 13 bytes, and a global colour table of 3 bytes for each of 2^(n+1) colours
  // may follow: n = 0 gives 3 << 1 = 6 bytes, so the blocks start at 19.
  long at = 13 + ((flags & 0x80) ? 3L << ((flags & 7) + 1) : 0);
  if (std::fseek(f, at, SEEK_SET) != 0) return std::nullopt;
  uint64_t count = 0;
  bool transparent = false;
  // Counts the image descriptors, skipping their data, as far as the trailer.
  for (int c; (c = std::fgetc(f)) != EOF && c != 0x3b && count <= kMostFrames;) {
    if (c == 0x21) {
      const int label = std::fgetc(f);
      if (label == 0xf9) {
        uint8_t g[6];
        if (std::fread(g, 1, 6, f) != 6) break;
        // One picture with a transparent colour is enough for the whole file.
        transparent = transparent || (g[1] & 1);
        if (g[5] != 0 && !skipBlocks(f)) break;
        continue;
      }
      if (!skipBlocks(f)) break;
    } else if (c == 0x2c) {
      uint8_t d[9];
      if (std::fread(d, 1, 9, f) != 9) break;
      // Counted before its data is skipped, so a picture cut off by the end of the file still
      // counts.
      ++count;
      if ((d[8] & 0x80) && std::fseek(f, 3L << ((d[8] & 7) + 1), SEEK_CUR) != 0) break;
      // The single byte is the LZW minimum code size, which stands before the sub-blocks.
      if (std::fgetc(f) == EOF || !skipBlocks(f)) break;
    } else {
      break;
    }
  }
  return picture(w, ht, transparent ? "palette with transparency" : "palette", std::max<uint64_t>(count, 1));
}

std::optional<std::string> webp(std::FILE* f, const std::vector<uint8_t>& h) {
  // 30 bytes are the 12 of the RIFF header, 8 of the first chunk's header and 10 of its data.
  if (h.size() < 30) return std::nullopt;
  uint64_t w = 0, ht = 0, count = 0;
  bool alpha = false;
  std::vector<uint8_t> chunk(18);
  // Walks the chunks: VP8X gives the canvas, ANMF one frame each.
  long at = 12;
  for (int chunks = 0; chunks < 200000; ++chunks) {
    if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(chunk.data(), 1, 8, f) != 8) break;
    const std::string_view fourcc(reinterpret_cast<const char*>(chunk.data()), 4);
    const uint32_t size = le32(chunk.data() + 4);
    // A chunk shorter than 10 bytes lets this run into the next one; that does no harm because
    // each round seeks to `at` again.
    const size_t got = std::fread(chunk.data() + 8, 1, 10, f);
    if (fourcc == "VP8X" && got >= 10) {
      alpha = chunk[8] & 0x10;
      // The canvas is stored less one in 24 bits: 299 means 300 wide. Once w is set, the image
      // chunks below no longer change the size.
      w = le24(chunk.data() + 12) + 1;
      ht = le24(chunk.data() + 15) + 1;
    } else if (fourcc == "VP8L" && got >= 5 && w == 0) {
      // After a signature byte come 14 bits of width less one, 14 of height less one, and the
      // alpha bit.
      const uint32_t bits = le32(chunk.data() + 9);
      w = (bits & 0x3fff) + 1;
      ht = ((bits >> 14) & 0x3fff) + 1;
      alpha = (bits >> 28) & 1;
      count = std::max<uint64_t>(count, 1);
    } else if (fourcc == "VP8 " && got >= 10 && w == 0) {
      // The two high bits of each field are a scaling hint and not part of the size.
      w = le16(chunk.data() + 14) & 0x3fff;
      ht = le16(chunk.data() + 16) & 0x3fff;
      count = std::max<uint64_t>(count, 1);
    } else if (fourcc == "ANMF") {
      // A frame's own image chunks lie inside its ANMF, and the step below passes over them
      // together.
      if (++count > kMostFrames) break;
    } else if (fourcc == "ALPH") {
      alpha = true;
    }
    // Chunks are padded to an even length, and the padding is not in `size`: 13 bytes of data move
    // on by 8 + 13 + 1 = 22.
    at += 8 + static_cast<long>(size) + (size & 1);
  }
  if (w == 0) return std::nullopt;
  return picture(w, ht, alpha ? "RGBA" : "RGB", std::max<uint64_t>(count, 1));
}

std::optional<std::string> bmp(const std::vector<uint8_t>& h) {
  if (h.size() < 30) return std::nullopt;
  // A negative height marks rows stored from the top down, so the sign is dropped below, in 64
  // bits because the lowest 32-bit value has no positive counterpart.
  const int32_t w = static_cast<int32_t>(le32(h.data() + 18)), ht = static_cast<int32_t>(le32(h.data() + 22));
  const uint16_t bits = le16(h.data() + 28);
  std::string colour = bits <= 8 ? "palette" : bits == 32 ? "RGBA" : "RGB";
  return picture(static_cast<uint64_t>(std::abs(static_cast<int64_t>(w))),
                 static_cast<uint64_t>(std::abs(static_cast<int64_t>(ht))), colour + fmt::format(", {}-bit", bits), 1);
}

// Goes by content, not by `ext`: a GIF named .png is read as a GIF. `ext` appears only in the
// sentence for an unknown or unreadable header.
Expected<std::string> imageFacts(const std::string& path, const std::string& ext) {
  File file(path);
  if (!file.f) return errorf("open {}: {}", path, std::strerror(errno));
  std::vector<uint8_t> head(kHeadBytes);
  head.resize(std::fread(head.data(), 1, head.size(), file.f));
  auto starts = [&](std::string_view sig, size_t at = 0) {
    return head.size() >= at + sig.size() && std::memcmp(head.data() + at, sig.data(), sig.size()) == 0;
  };
  std::optional<std::string> facts;
  if (starts("\x89PNG\r\n\x1a\n")) facts = png(head);
  else if (starts("\xff\xd8\xff")) facts = jpeg(file.f);
  else if (starts("GIF87a") || starts("GIF89a")) facts = gif(file.f, head);
  else if (starts("RIFF") && starts("WEBP", 8)) facts = webp(file.f, head);
  else if (starts("BM")) facts = bmp(head);
  if (facts) return *facts;
  return fmt::format("{} image; its header tells no more here", ext);
}

Expected<std::string> pdfFacts(const std::string& path) {
  Expected<std::string> pdfinfo = process::lookPath("pdfinfo");
  if (!pdfinfo) return Error(ErrorKind::kMissingProgram, "the page count needs pdfinfo (poppler-utils)");
  process::Command cmd{*pdfinfo, {process::pathArgument(path)}};
  cmd.timeLimit = std::chrono::seconds(10);
  cmd.memoryLimit = uint64_t{512} << 20;
  process::Result r = process::run(cmd);
  if (!r.status) return Error("pdfinfo: " + std::string(r.errors.substr(0, r.errors.find('\n'))));
  for (size_t at = 0; at < r.output.size();) {
    // The last line may lack a newline; find then gives npos and the end of the output is taken.
    size_t end = std::min(r.output.find('\n', at), r.output.size());
    std::string_view line(r.output.data() + at, end - at);
    if (line.starts_with("Pages:")) {
      const long pages = std::strtol(std::string(line.substr(6)).c_str(), nullptr, 10);
      return fmt::format("{} {}", pages, pages == 1 ? "page" : "pages");
    }
    at = end + 1;
  }
  return Error("pdfinfo tells no page count");
}

std::string count(size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// The first few keys, then how many more.
std::string keyList(const std::vector<std::string_view>& keys) {
  std::string out;
  for (size_t i = 0; i < keys.size() && i < 5; ++i) out += (i ? ", " : "") + std::string(keys[i]);
  // Seven keys show five "and 2 more"; exactly five show no tail.
  if (keys.size() > 5) out += fmt::format(" and {} more", keys.size() - 5);
  return out;
}

// Looks at the top level only; nested values are not visited. Kinds without a case of their own
// are told as a number.
std::string shapeOf(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::List: return "a list of " + count(v.items().size(), "item", "items");
    case Value::Kind::Object: {
      std::vector<std::string_view> keys;
      for (const Member& m : v.members()) keys.push_back(m.key);
      return "an object of " + count(keys.size(), "key", "keys") + (keys.empty() ? "" : ": " + keyList(keys));
    }
    case Value::Kind::Mapping: return "a mapping of " + count(v.pairs().size(), "key", "keys");
    case Value::Kind::Absent: return "no value";
    case Value::Kind::String: return "a single string";
    case Value::Kind::Boolean: return "a single boolean";
    case Value::Kind::DateTime: return "a single date";
    default: return "a single number";
  }
}

// Rows and columns of delimited text: lines outside quotes, and the fields of the first.
std::string delimitedShape(std::string_view text, char delimiter) {
  size_t rows = 0, columns = 1;
  bool quoted = false, first = true, any = false;
  for (char c : text) {
    // A doubled quote inside a field flips this twice and so leaves it as it was.
    if (c == '"') quoted = !quoted;
    else if (!quoted && c == '\n') {
      ++rows;
      first = false;
      any = false;
      continue;
    } else if (!quoted && first && c == delimiter) {
      ++columns;
    }
    if (c != '\r') any = true;
  }
  // Adds a last row that has no newline: "a\n1" has one newline and text after it, so two rows.
  // The check for none also keeps rows - 1 from wrapping.
  rows += any;
  if (rows == 0) return "no rows";
  return fmt::format("a header of {} and {}", count(columns, "column", "columns"), count(rows - 1, "row", "rows"));
}

// `size` comes from the caller's stat, so the bound holds before anything is loaded.
Expected<std::string> dataFacts(const std::string& path, const std::string& ext, int64_t size) {
  if (size > kMostFactsBytes) return fmt::format("{} bytes: too large to look into here", size);
  Expected<std::string> content = files::readWholeFile(path);
  if (!content) return std::move(content).error();
  if (ext == "csv" || ext == "tsv") return delimitedShape(*content, ext == "tsv" ? '\t' : ',');
  if (ext == "ndjson" || ext == "jsonl") {
    size_t lines = 0;
    for (size_t at = 0; at < content->size();) {
      size_t end = std::min(content->find('\n', at), content->size());
      // On a blank line the search stops at the newline or finds nothing, so it is not below
      // `end`. Records are counted without being parsed.
      if (content->find_first_not_of(" \t\r", at) < end) ++lines;
      at = end + 1;
    }
    return count(lines, "record", "records");
  }
  if (ext == "json") {
    Expected<Document> doc = readJSON(std::move(*content));
    if (!doc) return wrapError("reading json", doc.error());
    return shapeOf(doc->root);
  }
  if (ext == "yaml" || ext == "yml") {
    Expected<Document> doc = readYAML(std::move(*content));
    if (!doc) return wrapError("reading yaml", doc.error());
    return shapeOf(doc->root);
  }
  if (ext == "toml") {
    Document doc;
    Expected<Value> v = parseTOML(doc, *content);
    if (!v) return wrapError("reading toml", v.error());
    return shapeOf(*v);
  }
  return fmt::format("{} data, {} bytes", ext, size);
}

Expected<std::string> workbookFacts(const std::string& path) {
  Expected<std::unique_ptr<workbook::SheetSource>> book = workbook::openWorkbook(path);
  if (!book) return std::move(book).error();
  std::vector<std::string> names;
  // Every sheet's name; no sheet is read.
  QV_TRY((*book)->readSheets(
      SIZE_MAX, [](const std::string&, workbook::Table&) { return Status{}; }, &names,
      [](size_t, const std::string&) { return false; }));
  std::vector<std::string_view> views(names.begin(), names.end());
  return count(names.size(), "sheet", "sheets") + (names.empty() ? "" : ": " + keyList(views));
}

// Rounds to whole seconds before splitting, so 59.6 gives "1:00" and not "0:60"; 3725 gives
// "1:02:05".
std::string lengthOf(double seconds) {
  const int64_t s = static_cast<int64_t>(std::llround(seconds));
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

}  // namespace

Expected<std::string> FileFacts(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return errorf("{}: {}", path, std::strerror(errno));
  // Comes before any open, since opening a named pipe for reading could wait for a writer. stat
  // follows links, so a link to a regular file passes.
  if (!S_ISREG(st.st_mode)) return Error(ErrorKind::kBadInput, "not a regular file");
  const std::string ext = paths::extensionOf(path);
  const catalogue::FileCategory category = catalogue::DetectCategory(ext);
  if (ext == "pdf") return pdfFacts(path);
  if (category == "image") return imageFacts(path, ext);
  if (category == "data") return dataFacts(path, ext, st.st_size);
  // csv and tsv are delimited text and are kept from openWorkbook.
  if (category == "spreadsheet" && ext != "csv" && ext != "tsv") return workbookFacts(path);
  if (category == "audio" || category == "video") {
    const double seconds = ffmpeg::probeDuration(path);
    if (seconds > 0) return lengthOf(seconds) + " long";
    return Error(ErrorKind::kMissingProgram, "the length needs ffprobe");
  }
  return fmt::format("{} {}, {} bytes", ext, category, st.st_size);
}

}  // namespace converter
