#include "workbook/xls_reader.h"

#include "base/endian.h"
#include "text/utf8.h"
#include "workbook/biff_formula.h"
#include "workbook/gsf_library.h"
#include "workbook/number_format.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace workbook {

namespace {

// Record types.
enum : uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kDateMode = 0x0022,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kCodePage = 0x0042,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kMulBlank = 0x00BE,
  kRString = 0x00D6,
  kXf = 0x00E0,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kBlank = 0x0201,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kFormat = 0x041E,
  kExternSheet = 0x0017,
  kSupBook = 0x01AE,
  kShrFmla = 0x04BC,
  kArray = 0x0221,
  kColInfo = 0x007D,
  kMergedCells = 0x00E5,
  kWindow2 = 0x023E,
  kPane = 0x0041,
  kBof = 0x0809,
  // The beginnings of BIFF2, BIFF3 and BIFF4 streams.
  kBof2 = 0x0009,
  kBof3 = 0x0209,
  kBof4 = 0x0409,
};

constexpr size_t kMaxTextBytes = size_t{1} << 30;

double f64(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

double rkValue(uint32_t rk) {
  double v;
  if (rk & 2) {
    v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    const uint64_t bits = uint64_t{rk & 0xFFFFFFFCu} << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return rk & 1 ? v / 100 : v;
}

std::string_view errorText(uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    default: return "#VALUE!";
  }
}

// UTF-16 little-endian code units to UTF-8; a lone surrogate becomes U+FFFD.
// `pending` carries a high surrogate from one piece of a split string to the next.
void appendUtf16(std::string& out, const uint8_t* p, size_t units, uint32_t& pending) {
  for (size_t i = 0; i < units; ++i) {
    const uint32_t u = endian::le16(p + 2 * i);
    if (pending) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        text::appendUtf8(out, 0x10000 + ((pending - 0xD800) << 10) + (u - 0xDC00));
        pending = 0;
        continue;
      }
      text::appendUtf8(out, 0xFFFD);
      pending = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) pending = u;
    else if (u >= 0xDC00 && u <= 0xDFFF) text::appendUtf8(out, 0xFFFD);
    else text::appendUtf8(out, u);
  }
}

void appendLatin1(std::string& out, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) text::appendUtf8(out, p[i]);
}

// Eight-bit strings of BIFF5 workbooks, in the workbook's code page.
class CodePage {
 public:
  CodePage() = default;
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;
  ~CodePage() { reset(); }

  void set(uint16_t page) {
    reset();
    std::string name;
    if (page == 367) name = "ASCII";
    else if (page == 10000 || page == 32768) name = "MACINTOSH";
    else if (page == 32769) name = "CP1252";
    else if (page == 1200 || page == 0) return;
    else name = "CP" + std::to_string(page);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) cd_ = cd;
  }

  void append(std::string& out, const uint8_t* p, size_t n) const {
    if (!cd_) return appendLatin1(out, p, n);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(p));
    size_t left = n;
    char buf[1024];
    iconv(*cd_, nullptr, nullptr, nullptr, nullptr);
    while (left > 0) {
      char* o = buf;
      size_t room = sizeof buf;
      const size_t r = iconv(*cd_, &in, &left, &o, &room);
      out.append(buf, static_cast<size_t>(o - buf));
      if (r == static_cast<size_t>(-1) && errno != E2BIG) {
        // A byte the code page does not map: shown as U+FFFD.
        text::appendUtf8(out, 0xFFFD);
        ++in;
        --left;
        iconv(*cd_, nullptr, nullptr, nullptr, nullptr);
      }
    }
  }

 private:
  void reset() {
    if (cd_) iconv_close(*cd_);
    cd_.reset();
  }
  std::optional<iconv_t> cd_;
};

// A record and the CONTINUE records after it, joined, with the offsets where
// each continuation began: a string split across them starts each new piece
// with a fresh flags byte.
struct Continued {
  std::vector<uint8_t> data;
  std::vector<size_t> bounds;
};

class Cursor {
 public:
  explicit Cursor(const Continued& c, size_t pos = 0) : c_(c), pos_(pos) {}
  bool has(size_t n) const { return c_.data.size() - pos_ >= n; }
  size_t pos() const { return pos_; }
  bool skip(size_t n) {
    if (!has(n)) return false;
    pos_ += n;
    return true;
  }
  bool byte(uint8_t& v) {
    if (!has(1)) return false;
    v = c_.data[pos_++];
    return true;
  }
  bool word(uint16_t& v) {
    if (!has(2)) return false;
    v = endian::le16(&c_.data[pos_]);
    pos_ += 2;
    return true;
  }
  bool dword(uint32_t& v) {
    if (!has(4)) return false;
    v = endian::le32(&c_.data[pos_]);
    pos_ += 4;
    return true;
  }
  // `count` characters, 16-bit when `wide`, else 8-bit (Latin-1). At each
  // continuation boundary inside them a flags byte says the width of the rest.
  bool chars(size_t count, bool wide, std::string& out) {
    uint32_t pending = 0;
    while (count > 0) {
      while (bound_ < c_.bounds.size() && c_.bounds[bound_] < pos_) ++bound_;
      const size_t end = bound_ < c_.bounds.size() ? c_.bounds[bound_] : c_.data.size();
      const size_t avail = std::min(count, (end - pos_) / (wide ? 2 : 1));
      if (wide) appendUtf16(out, &c_.data[pos_], avail, pending);
      else appendLatin1(out, &c_.data[pos_], avail);
      pos_ += avail * (wide ? 2 : 1);
      count -= avail;
      if (count == 0) break;
      if (end == c_.data.size() || pos_ < end) return false;  // ran out, or half a character left
      uint8_t flags = 0;
      if (!byte(flags)) return false;
      wide = flags & 1;
    }
    if (pending) text::appendUtf8(out, 0xFFFD);
    return true;
  }

 private:
  const Continued& c_;
  size_t pos_;
  size_t bound_ = 0;
};

// The workbook stream as records.
class RecordStream {
 public:
  RecordStream(const GsfLibrary* gsf, GsfInput* input)
      : gsf_(gsf), input_(input), size_(static_cast<uint64_t>(gsf->gsf_input_size(input))) {}

  uint64_t size() const { return size_; }
  uint64_t position() const { return static_cast<uint64_t>(gsf_->gsf_input_tell(input_)); }

  Status seek(uint64_t pos) {
    pushed_ = false;
    if (pos >= size_ || gsf_->gsf_input_seek(input_, static_cast<gsf_off_t>(pos), G_SEEK_SET)) {
      return errorf("workbook stream: sheet offset {} is past its end ({} bytes)", pos, size_);
    }
    return {};
  }

  // The next record into `type` and `body`; false at the end of the stream.
  Expected<bool> next(uint16_t& type, std::vector<uint8_t>& body) {
    if (pushed_) {
      pushed_ = false;
      type = lastType_;
      body.swap(lastBody_);
      return true;
    }
    const uint64_t at = position();
    if (size_ - at < 4) return false;  // padding after the last record
    const guint8* head = gsf_->gsf_input_read(input_, 4, nullptr);
    if (!head) return errorf("workbook stream: cannot read the record at offset {}", at);
    type = endian::le16(head);
    const uint16_t length = endian::le16(head + 2);
    if (length > size_ - at - 4) {
      return errorf("workbook stream: record 0x{:04X} at offset {} runs past the end of the stream", type, at);
    }
    body.resize(length);
    if (length > 0 && !gsf_->gsf_input_read(input_, length, body.data())) {
      return errorf("workbook stream: cannot read the record at offset {}", at);
    }
    return true;
  }

  // Makes `body` of record `type`, just read, the next one again.
  void pushBack(uint16_t type, std::vector<uint8_t>& body) {
    pushed_ = true;
    lastType_ = type;
    lastBody_.swap(body);
  }

  // `body` and the CONTINUE records that follow it.
  Expected<Continued> continued(std::vector<uint8_t> body) {
    Continued c;
    c.data = std::move(body);
    uint16_t type = 0;
    std::vector<uint8_t> more;
    for (;;) {
      auto got = next(type, more);
      if (!got) return std::move(got).error();
      if (!*got) break;
      if (type != kContinue) {
        pushBack(type, more);
        break;
      }
      c.bounds.push_back(c.data.size());
      c.data.insert(c.data.end(), more.begin(), more.end());
    }
    return c;
  }

 private:
  const GsfLibrary* gsf_;
  GsfInput* input_;
  uint64_t size_;
  bool pushed_ = false;
  uint16_t lastType_ = 0;
  std::vector<uint8_t> lastBody_;
};

// The shared strings, their characters in one buffer.
struct SharedStrings {
  std::vector<std::string_view> items;
  std::string chars;
};

struct SheetEntry {
  std::string name;
  uint32_t offset;
};

// A cell that came after a cell to its right or below it; merged in at the end.
struct LateCell {
  uint32_t row;
  uint32_t column;
  SheetCell cell;
};

}  // namespace

struct XlsWorkbook::State {
  std::string memory;  // the file's bytes when opened from memory
  const GsfLibrary* gsf = nullptr;
  GsfInput* source = nullptr;
  GsfInfile* container = nullptr;
  GsfInput* stream = nullptr;
  std::optional<RecordStream> records;

  bool biff8 = true;
  bool date1904 = false;
  CodePage codePage;
  std::vector<std::string> names;
  std::vector<SheetEntry> sheets;
  std::map<uint16_t, std::string> customFormats;
  std::vector<uint16_t> xfFormats;  // the format id of each cell format
  std::map<uint16_t, NumberFormat> parsed;
  std::shared_ptr<SharedStrings> shared = std::make_shared<SharedStrings>();
  BiffLinks links;  // what the formulas' 3-D references name

  ~State() {
    if (stream) gsf->g_object_unref(stream);
    if (container) gsf->g_object_unref(container);
    if (source) gsf->g_object_unref(source);
  }

  Status readGlobals();
  Status readSst(std::vector<uint8_t> body);
  Expected<std::string> shortString(const uint8_t* p, size_t size, size_t& used) const;
  Expected<std::string> longString(const Continued& c, size_t pos) const;
  std::string formatCode(uint16_t id) const;
  const NumberFormat& format(uint16_t id);
};

// A BIFF8 string with a one-byte length (ShortXLUnicodeString), or a BIFF5
// one in the code page; `used` is set to the bytes it took.
Expected<std::string> XlsWorkbook::State::shortString(const uint8_t* p, size_t size, size_t& used) const {
  std::string out;
  if (size < 1) return Error("workbook stream: string past the end of its record");
  const size_t count = p[0];
  if (!biff8) {
    if (size < 1 + count) return Error("workbook stream: string past the end of its record");
    codePage.append(out, p + 1, count);
    used = 1 + count;
    return out;
  }
  if (size < 2) return Error("workbook stream: string past the end of its record");
  const bool wide = p[1] & 1;
  const size_t bytes = count * (wide ? 2 : 1);
  if (size < 2 + bytes) return Error("workbook stream: string past the end of its record");
  uint32_t pending = 0;
  if (wide) appendUtf16(out, p + 2, count, pending);
  else appendLatin1(out, p + 2, count);
  if (pending) text::appendUtf8(out, 0xFFFD);
  used = 2 + bytes;
  return out;
}

// A string with a two-byte length at `pos` (XLUnicodeString in BIFF8, a
// code-page string in BIFF5), possibly continued.
Expected<std::string> XlsWorkbook::State::longString(const Continued& c, size_t pos) const {
  Cursor cur(c, pos);
  uint16_t count = 0;
  if (!cur.word(count)) return Error("workbook stream: string past the end of its record");
  std::string out;
  if (!biff8) {
    if (!cur.has(count)) return Error("workbook stream: string past the end of its record");
    codePage.append(out, &c.data[cur.pos()], count);
    return out;
  }
  uint8_t flags = 0;
  if (!cur.byte(flags)) return Error("workbook stream: string past the end of its record");
  // Rich-text runs and phonetic data may follow the characters; they are not shown.
  if ((flags & 0x08) && !cur.skip(2)) return Error("workbook stream: string past the end of its record");
  if ((flags & 0x04) && !cur.skip(4)) return Error("workbook stream: string past the end of its record");
  if (!cur.chars(count, flags & 1, out)) return Error("workbook stream: string past the end of its record");
  return out;
}

Status XlsWorkbook::State::readSst(std::vector<uint8_t> body) {
  auto joined = records->continued(std::move(body));
  if (!joined) return std::move(joined).error();
  const Continued& c = *joined;
  Cursor cur(c);
  uint32_t total = 0, unique = 0;
  if (!cur.dword(total) || !cur.dword(unique)) return Error("workbook stream: shared string table too short");
  // The count is a claim: room is made only for what the bytes can hold.
  std::vector<std::pair<size_t, size_t>> spans;
  spans.reserve(std::min<size_t>(unique, c.data.size() / 3));
  for (uint32_t i = 0; i < unique; ++i) {
    uint16_t count = 0;
    uint8_t flags = 0;
    // A table that claims more strings than it holds keeps the ones it has.
    if (!cur.word(count) || !cur.byte(flags)) break;
    uint16_t runs = 0;
    uint32_t phonetic = 0;
    if ((flags & 0x08) && !cur.word(runs)) break;
    if ((flags & 0x04) && !cur.dword(phonetic)) break;
    const size_t start = shared->chars.size();
    if (!cur.chars(count, flags & 1, shared->chars)) return errorf("workbook stream: shared string {} runs past the end of the table", i);
    if (!cur.skip(size_t{runs} * 4) || !cur.skip(phonetic)) return errorf("workbook stream: shared string {} runs past the end of the table", i);
    spans.emplace_back(start, shared->chars.size() - start);
  }
  shared->chars.shrink_to_fit();
  shared->items.reserve(spans.size());
  for (const auto& [start, size] : spans) shared->items.emplace_back(shared->chars.data() + start, size);
  return {};
}

std::string XlsWorkbook::State::formatCode(uint16_t id) const {
  auto custom = customFormats.find(id);
  if (custom != customFormats.end()) return custom->second;
  if (auto code = builtinFormatCode(id)) return std::string(*code);
  return std::string();
}

const NumberFormat& XlsWorkbook::State::format(uint16_t id) {
  auto it = parsed.find(id);
  if (it == parsed.end()) it = parsed.emplace(id, NumberFormat::parse(formatCode(id))).first;
  return it->second;
}

Status XlsWorkbook::State::readGlobals() {
  uint16_t type = 0;
  std::vector<uint8_t> body;
  auto got = records->next(type, body);
  if (!got) return std::move(got).error();
  if (!*got) return Error("workbook stream is empty");
  if (type == kBof2 || type == kBof3 || type == kBof4) return Error(ErrorKind::kUnsupported, "unsupported workbook version");
  if (type != kBof || body.size() < 4) return Error("workbook stream does not begin with a BOF record");
  const uint16_t version = endian::le16(body.data());
  if (version == 0x0500) biff8 = false;
  else if (version < 0x0600) return Error(ErrorKind::kUnsupported, "unsupported workbook version");

  for (;;) {
    got = records->next(type, body);
    if (!got) return std::move(got).error();
    if (!*got || type == kEof) return {};
    const uint8_t* p = body.data();
    const size_t n = body.size();
    switch (type) {
      case kFilePass:
        return Error("workbook is password-protected");
      case kDateMode:
        if (n >= 2) date1904 = endian::le16(p) == 1;
        break;
      case kCodePage:
        if (n >= 2 && !biff8) codePage.set(endian::le16(p));
        break;
      case kXf:
        if (n >= 4) xfFormats.push_back(endian::le16(p + 2));
        break;
      case kFormat: {
        if (n < 3) break;
        std::string code;
        if (biff8) {
          Continued c{body, {}};
          auto s = longString(c, 2);
          if (!s) return std::move(s).error();
          code = std::move(*s);
        } else {
          size_t used = 0;
          auto s = shortString(p + 2, n - 2, used);
          if (!s) return std::move(s).error();
          code = std::move(*s);
        }
        customFormats[endian::le16(p)] = std::move(code);
        break;
      }
      case kBoundSheet: {
        if (n < 6) return Error("workbook stream: sheet record too short");
        const uint8_t kind = p[5];
        size_t used = 0;
        auto name = shortString(p + 6, n - 6, used);
        if (!name) return std::move(name).error();
        links.sheets.push_back(*name);
        // Worksheets only: charts and macro modules hold no cells.
        if (kind == 0) {
          names.push_back(*name);
          sheets.push_back({std::move(*name), endian::le32(p)});
        }
        break;
      }
      case kSst:
        QV_TRY(readSst(std::move(body)));
        break;
      case kSupBook:
        // The workbook's own: the sheet count, then 0x0401.
        links.supbookIsSelf.push_back(n >= 4 && endian::le16(p + 2) == 0x0401);
        break;
      case kExternSheet: {
        if (!biff8) break;
        auto joined = records->continued(std::move(body));
        if (!joined) return std::move(joined).error();
        const std::vector<uint8_t>& d = joined->data;
        if (d.size() < 2) break;
        const size_t count = std::min<size_t>(endian::le16(d.data()), (d.size() - 2) / 6);
        for (size_t i = 0; i < count; ++i) {
          const uint8_t* x = d.data() + 2 + 6 * i;
          links.xti.push_back({endian::le16(x), static_cast<int16_t>(endian::le16(x + 2)), static_cast<int16_t>(endian::le16(x + 4))});
        }
        break;
      }
      default:
        break;
    }
  }
}

namespace {

// libgsf reports damaged containers through GLib's log as well as through
// its results; the results are what we use, and a converter never prints.
void quietLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void silenceContainerWarnings(const GsfLibrary* gsf) {
  static std::once_flag once;
  std::call_once(once, [gsf] {
    const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_MESSAGE);
    for (const char* domain : {"libgsf", "libgsf:msole", "libgsf:utils"}) gsf->g_log_set_handler(domain, levels, quietLog, nullptr);
    // gsf_infile_child_by_name reports a failed child without a domain of its own.
    gsf->g_log_set_handler(nullptr, levels, quietLog, nullptr);
  });
}

bool hasChild(const GsfLibrary* gsf, GsfInfile* container, const char* name) {
  const int count = gsf->gsf_infile_num_children(container);
  for (int i = 0; i < count; ++i) {
    const char* child = gsf->gsf_infile_name_by_index(container, i);
    if (child && std::strcmp(child, name) == 0) return true;
  }
  return false;
}

Status openStream(XlsWorkbook::State& s) {
  const GsfLibrary* gsf = s.gsf;
  silenceContainerWarnings(gsf);
  GError* err = nullptr;
  s.container = gsf->gsf_infile_msole_new(s.source, &err);
  if (!s.container) {
    std::string why = err && err->message ? err->message : "unreadable container";
    if (err) gsf->g_error_free(err);
    return errorf("not a compound document: {}", why);
  }
  const char* name = hasChild(gsf, s.container, "Workbook") ? "Workbook" : hasChild(gsf, s.container, "Book") ? "Book" : nullptr;
  if (!name) return Error("no readable workbook stream in the compound document");
  s.stream = gsf->gsf_infile_child_by_name(s.container, name);
  if (!s.stream) return Error("the workbook stream of the compound document cannot be read");
  // A stream never holds more than its container.
  const gsf_off_t size = gsf->gsf_input_size(s.stream);
  if (size < 0 || size > gsf->gsf_input_size(s.source)) {
    return errorf("workbook stream claims {} bytes, more than the file's {}", size, gsf->gsf_input_size(s.source));
  }
  s.records.emplace(gsf, s.stream);
  return s.readGlobals();
}

}  // namespace

XlsWorkbook::XlsWorkbook(std::unique_ptr<State> state) : state_(std::move(state)) {}
XlsWorkbook::XlsWorkbook(XlsWorkbook&&) noexcept = default;
XlsWorkbook& XlsWorkbook::operator=(XlsWorkbook&&) noexcept = default;
XlsWorkbook::~XlsWorkbook() = default;

namespace {

// A reader's state with libgsf at hand.
Expected<std::unique_ptr<XlsWorkbook::State>> newState() {
  Expected<const GsfLibrary*> gsf = gsfLibrary();
  if (!gsf) return std::move(gsf).error();
  auto state = std::make_unique<XlsWorkbook::State>();
  state->gsf = *gsf;
  return state;
}

}  // namespace

Expected<XlsWorkbook> XlsWorkbook::open(const std::string& path) {
  Expected<std::unique_ptr<State>> made = newState();
  if (!made) return std::move(made).error();
  std::unique_ptr<State> state = std::move(*made);
  GError* err = nullptr;
  state->source = state->gsf->gsf_input_stdio_new(path.c_str(), &err);
  if (!state->source) {
    std::string why = err && err->message ? err->message : "cannot open";
    if (err) state->gsf->g_error_free(err);
    return errorf("open {}: {}", path, why);
  }
  QV_TRY(openStream(*state));
  return XlsWorkbook(std::move(state));
}

Expected<XlsWorkbook> XlsWorkbook::fromMemory(std::string data) {
  Expected<std::unique_ptr<State>> made = newState();
  if (!made) return std::move(made).error();
  std::unique_ptr<State> state = std::move(*made);
  state->memory = std::move(data);
  state->source = state->gsf->gsf_input_memory_new(reinterpret_cast<const guint8*>(state->memory.data()),
                                       static_cast<gsf_off_t>(state->memory.size()), FALSE);
  if (!state->source) return outOfMemory();
  QV_TRY(openStream(*state));
  return XlsWorkbook(std::move(state));
}

Expected<XlsWorkbook> XlsWorkbook::fromWorkbookStream(std::string data) {
  Expected<std::unique_ptr<State>> made = newState();
  if (!made) return std::move(made).error();
  std::unique_ptr<State> state = std::move(*made);
  silenceContainerWarnings(state->gsf);
  state->memory = std::move(data);
  state->source = state->gsf->gsf_input_memory_new(reinterpret_cast<const guint8*>(state->memory.data()),
                                       static_cast<gsf_off_t>(state->memory.size()), FALSE);
  if (!state->source) return outOfMemory();
  state->records.emplace(state->gsf, state->source);
  QV_TRY(state->readGlobals());
  return XlsWorkbook(std::move(state));
}

const std::vector<std::string>& XlsWorkbook::sheetNames() const { return state_->names; }

namespace {

// A FORMULA, SHRFMLA or ARRAY record's expression: where it stands (the
// range it covers), its tokens and the data after them.
struct FormulaRecord {
  uint32_t firstRow, lastRow, firstColumn, lastColumn;
  std::vector<uint8_t> bytes;
  size_t tokens;  // the first `tokens` bytes; the rest is the extra data
  std::span<const uint8_t> rgce() const { return {bytes.data(), tokens}; }
  std::span<const uint8_t> rgcb() const { return std::span<const uint8_t>(bytes).subspan(tokens); }
  bool covers(uint32_t r, uint32_t c) const { return r >= firstRow && r <= lastRow && c >= firstColumn && c <= lastColumn; }
};

// The formulas of the cells, decompiled: a cell's own, the shared one of its
// group moved to it, an array's at its first cell (the array's other cells
// have none of their own). `kept` counts those that cannot be.
std::vector<CellFormula> decompiled(const std::vector<FormulaRecord>& cells, const std::vector<FormulaRecord>& shared,
                                    const std::vector<FormulaRecord>& arrays, const BiffLinks& links, size_t& kept) {
  std::vector<CellFormula> out;
  for (const FormulaRecord& f : cells) {
    const uint32_t r = f.firstRow, c = f.firstColumn;
    std::optional<std::string> text;
    CellFormula formula{r, c, {}, -1, 0, 0};
    std::span<const uint8_t> t = f.rgce();
    if (t.size() >= 5 && t[0] == 0x01) {  // tExp: a shared or array formula whose first cell is given
      const uint32_t mr = endian::le16(t.data() + 1), mc = endian::le16(t.data() + 3);
      const FormulaRecord* array = nullptr;
      for (const FormulaRecord& a : arrays)
        if (a.firstRow == mr && a.firstColumn == mc && a.covers(r, c)) array = &a;
      if (array) {
        if (r != mr || c != mc) continue;
        text = decompileBiffFormula(array->rgce(), array->rgcb(), r, c, links);
        formula.arrayRows = array->lastRow - array->firstRow + 1;
        formula.arrayColumns = array->lastColumn - array->firstColumn + 1;
      } else {
        const FormulaRecord* group = nullptr;
        for (const FormulaRecord& g : shared)
          if (g.covers(mr, mc) && g.covers(r, c)) group = &g;
        if (group) text = decompileBiffFormula(group->rgce(), group->rgcb(), r, c, links);
      }
    } else {
      text = decompileBiffFormula(t, f.rgcb(), r, c, links);
    }
    if (!text) {
      ++kept;
      continue;
    }
    // LibreOffice writes a boolean of another workbook as the formula TRUE() or FALSE(): a value.
    if (*text == "TRUE()" || *text == "FALSE()" || *text == "TRUE" || *text == "FALSE") continue;
    formula.text = std::move(*text);
    out.push_back(std::move(formula));
  }
  return out;
}

}  // namespace

Expected<Table> XlsWorkbook::readSheet(size_t index, size_t maxCells, size_t cellsBefore, bool formulas) {
  State& s = *state_;
  if (index >= s.sheets.size()) return errorf("no sheet number {}", index + 1);
  QV_TRY(s.records->seek(s.sheets[index].offset));
  RecordStream& records = *s.records;

  Table table;
  table.keepAlive(s.shared);
  std::vector<int64_t> tableFormat(s.xfFormats.size(), -1);  // per cell format: the table's format index
  std::vector<LateCell> late;
  // The texts of late cells that are not shared strings, copied (the
  // shared strings stay where they are).
  auto lateTexts = std::make_shared<std::deque<std::string>>();
  int64_t row = -1, lastColumn = -1;
  std::string text;

  // Places one cell; `shown` is its displayed text, kept alive by the caller.
  // Every cell's text counts toward the bound before it is placed, a shared
  // string each time a cell shows it; late cells count as they come.
  size_t textBytes = 0, cellsHeld = cellsBefore;
  auto count = [&](size_t size) -> Status {
    if (textBytes + size > kMaxTextBytes) return kindError(ErrorKind::kTooLarge, "too large: the sheet's cell texts exceed {} bytes", kMaxTextBytes);
    if (cellsHeld >= maxCells) {
      return kindError(ErrorKind::kTooLarge, "too large: the sheets hold more than {} cells (sheet {})", maxCells, s.sheets[index].name);
    }
    textBytes += size;
    ++cellsHeld;
    return {};
  };
  // A `shared` text is one of the shared strings, which outlive the table.
  auto place = [&](uint32_t r, uint32_t c, const SheetCell& cell, bool shared = false) -> Status {
    if (cell.text.empty()) return {};
    QV_TRY(count(cell.text.size()));
    if (static_cast<int64_t>(r) > row || (static_cast<int64_t>(r) == row && static_cast<int64_t>(c) > lastColumn)) {
      while (static_cast<int64_t>(table.rowCount()) <= static_cast<int64_t>(r)) table.addRow();
      row = r;
      lastColumn = c;
      return shared ? table.addCellView(c, cell) : table.addCell(c, cell);
    }
    SheetCell copy = cell;
    if (!shared) copy.text = lateTexts->emplace_back(cell.text);
    late.push_back({r, c, copy});
    return {};
  };
  auto formatOf = [&](uint16_t xf) -> std::pair<const NumberFormat*, uint32_t> {
    const uint16_t id = xf < s.xfFormats.size() ? s.xfFormats[xf] : 0;
    const NumberFormat& f = s.format(id);
    uint32_t index = 0;
    if (xf < tableFormat.size()) {
      if (tableFormat[xf] < 0) tableFormat[xf] = f.isGeneral() ? 0 : table.formatIndex(s.formatCode(id));
      index = static_cast<uint32_t>(tableFormat[xf]);
    }
    return {&f, index};
  };
  auto number = [&](uint32_t r, uint32_t c, uint16_t xf, double v) -> Status {
    auto [f, index] = formatOf(xf);
    text.clear();
    f->appendNumber(text, v, s.date1904);
    if (s.date1904 && f->showsDate()) v += 1462;  // kept in the 1900 date system
    return place(r, c, SheetCell{CellType::Number, v, text, index});
  };
  auto string = [&](uint32_t r, uint32_t c, uint16_t xf, std::string_view value, bool stored) -> Status {
    auto [f, index] = formatOf(xf);
    if (f->isGeneral()) {
      if (stored) {
        // A shared string is not copied: the table keeps the strings alive.
        return place(r, c, SheetCell{CellType::Text, 0, value, index}, true);
      }
      return place(r, c, SheetCell{CellType::Text, 0, value, index});
    }
    text.clear();
    f->appendText(text, value);
    return place(r, c, SheetCell{CellType::Text, 0, text, index});
  };

  // The sheet's layout (kept with its formulas): widths, merged ranges, the frozen pane.
  SheetLayout layout;
  bool frozen = false;
  uint32_t paneRows = 0, paneColumns = 0;
  // The formulas of the sheet's cells, and the shared and array ones.
  std::vector<FormulaRecord> cellFormulas, sharedFormulas, arrayFormulas;
  size_t formulaBytes = 0, formulasNotRead = 0;
  auto keepRecord = [&](std::vector<FormulaRecord>& into, FormulaRecord f, const uint8_t* p, size_t n, size_t at) -> Status {
    const size_t cce = endian::le16(p + at - 2);
    if (at + cce > n) return {};  // damaged: its cell keeps its value
    // Each counts as a cell, and its bytes as text.
    if (formulaBytes + n > kMaxTextBytes) return kindError(ErrorKind::kTooLarge, "too large: the sheet's cell texts exceed {} bytes", kMaxTextBytes);
    QV_TRY(count(0));
    formulaBytes += n;
    f.bytes.assign(p + at, p + n);
    f.tokens = cce;
    into.push_back(std::move(f));
    return {};
  };

  // A formula whose string result comes in the STRING record after it.
  std::optional<std::pair<uint32_t, uint32_t>> pendingString;
  uint16_t pendingXf = 0;
  int depth = 0;  // charts embedded in the sheet bring BOF..EOF of their own
  uint16_t type = 0;
  std::vector<uint8_t> body;
  for (bool first = true;; first = false) {
    auto got = records.next(type, body);
    if (!got) return std::move(got).error();
    if (!*got) break;
    const uint8_t* p = body.data();
    const size_t n = body.size();
    if (first) {
      if (type != kBof) return errorf("workbook stream: sheet {} does not begin with a BOF record", s.sheets[index].name);
      continue;
    }
    if (type == kBof) { ++depth; continue; }
    if (type == kEof) {
      if (depth == 0) break;
      --depth;
      continue;
    }
    if (depth > 0) continue;
    if (type != kString && type != kContinue && pendingString && type != 0x04BC && type != 0x0221 && type != 0x0236) {
      pendingString.reset();  // no result came: the formula shows nothing
    }
    switch (type) {
      case kNumber:
        if (n < 14) return Error("workbook stream: NUMBER record too short");
        QV_TRY(number(endian::le16(p), endian::le16(p + 2), endian::le16(p + 4), f64(p + 6)));
        break;
      case kRk:
        if (n < 10) return Error("workbook stream: RK record too short");
        QV_TRY(number(endian::le16(p), endian::le16(p + 2), endian::le16(p + 4), rkValue(endian::le32(p + 6))));
        break;
      case kMulRk: {
        if (n < 6) return Error("workbook stream: MULRK record too short");
        const uint32_t r = endian::le16(p);
        const uint32_t c0 = endian::le16(p + 2);
        const size_t count = (n - 6) / 6;
        for (size_t i = 0; i < count; ++i) {
          const uint8_t* e = p + 4 + 6 * i;
          QV_TRY(number(r, static_cast<uint32_t>(c0 + i), endian::le16(e), rkValue(endian::le32(e + 2))));
        }
        break;
      }
      case kLabelSst: {
        if (n < 10) return Error("workbook stream: LABELSST record too short");
        const uint32_t i = endian::le32(p + 6);
        if (i >= s.shared->items.size()) {
          return errorf("shared string {} is out of range (the workbook has {})", i, s.shared->items.size());
        }
        QV_TRY(string(endian::le16(p), endian::le16(p + 2), endian::le16(p + 4), s.shared->items[i], true));
        break;
      }
      case kLabel:
      case kRString: {
        if (n < 8) return Error("workbook stream: LABEL record too short");
        auto joined = records.continued(std::move(body));
        if (!joined) return std::move(joined).error();
        auto value = s.longString(*joined, 6);
        if (!value) return std::move(value).error();
        const uint8_t* q = joined->data.data();
        QV_TRY(string(endian::le16(q), endian::le16(q + 2), endian::le16(q + 4), *value, false));
        break;
      }
      case kBoolErr: {
        if (n < 8) return Error("workbook stream: BOOLERR record too short");
        const uint32_t r = endian::le16(p), c = endian::le16(p + 2);
        auto [f, index] = formatOf(endian::le16(p + 4));
        if (p[7]) QV_TRY(place(r, c, SheetCell{CellType::Error, 0, errorText(p[6]), index}));
        else QV_TRY(place(r, c, SheetCell{CellType::Boolean, p[6] ? 1.0 : 0.0, p[6] ? "TRUE" : "FALSE", index}));
        break;
      }
      case kFormula: {
        if (n < 20) return Error("workbook stream: FORMULA record too short");
        const uint32_t r = endian::le16(p), c = endian::le16(p + 2);
        const uint16_t xf = endian::le16(p + 4);
        if (formulas && s.biff8 && n >= 22) QV_TRY(keepRecord(cellFormulas, {r, r, c, c, {}, 0}, p, n, 22));
        else if (formulas) ++formulasNotRead;
        const uint8_t* v = p + 6;
        if (v[6] != 0xFF || v[7] != 0xFF) {
          QV_TRY(number(r, c, xf, f64(v)));
          break;
        }
        auto [f, index] = formatOf(xf);
        if (v[0] == 0) {
          pendingString = std::make_pair(r, c);
          pendingXf = xf;
        } else if (v[0] == 1) {
          QV_TRY(place(r, c, SheetCell{CellType::Boolean, v[2] ? 1.0 : 0.0, v[2] ? "TRUE" : "FALSE", index}));
        } else if (v[0] == 2) {
          QV_TRY(place(r, c, SheetCell{CellType::Error, 0, errorText(v[2]), index}));
        }
        break;
      }
      case kString: {
        if (!pendingString) break;
        auto joined = records.continued(std::move(body));
        if (!joined) return std::move(joined).error();
        auto value = s.longString(*joined, 0);
        if (!value) return std::move(value).error();
        const auto [r, c] = *pendingString;
        pendingString.reset();
        QV_TRY(string(r, c, pendingXf, *value, false));
        break;
      }
      case kColInfo:
        // Columns first to last, their width in 1/256 of a character.
        if (formulas && n >= 6) layout.addWidth({endian::le16(p), std::min<uint32_t>(endian::le16(p + 2), 255), endian::le16(p + 4) / 256.0});
        break;
      case kMergedCells:
        if (formulas && n >= 2) {
          const size_t count = std::min<size_t>(endian::le16(p), (n - 2) / 8);
          for (size_t i = 0; i < count; ++i) {
            const uint8_t* m = p + 2 + 8 * i;
            layout.addMerge({endian::le16(m), endian::le16(m + 4), endian::le16(m + 2), endian::le16(m + 6)});
          }
        }
        break;
      case kWindow2:
        if (n >= 2) frozen = endian::le16(p) & 0x0008;
        break;
      case kPane:
        if (n >= 4) paneColumns = endian::le16(p), paneRows = endian::le16(p + 2);
        break;
      case kShrFmla:
        if (formulas && s.biff8 && n >= 10) QV_TRY(keepRecord(sharedFormulas, {endian::le16(p), endian::le16(p + 2), p[4], p[5], {}, 0}, p, n, 10));
        break;
      case kArray:
        if (formulas && s.biff8 && n >= 14) QV_TRY(keepRecord(arrayFormulas, {endian::le16(p), endian::le16(p + 2), p[4], p[5], {}, 0}, p, n, 14));
        break;
      default:
        break;  // BLANK, MULBLANK, ROW, DIMENSIONS and the rest show nothing
    }
  }
  table.truncateRows(static_cast<size_t>(row + 1));
  // The formulas join the table once its cells are in place.
  auto withFormulas = [&](Table t) -> Table {
    size_t kept = formulasNotRead;
    for (CellFormula& f : decompiled(cellFormulas, sharedFormulas, arrayFormulas, s.links, kept)) t.addFormulaAt(std::move(f));
    t.countFormulasKeptAsValues(kept);
    t.layout() = layout;
    if (formulas && frozen) {
      t.layout().frozenRows = paneRows;
      t.layout().frozenColumns = paneColumns;
    }
    return t;
  };
  if (late.empty()) return withFormulas(std::move(table));

  // Cells out of order: merged into a new table, a later cell at the same
  // place taking the place of the earlier one.
  std::stable_sort(late.begin(), late.end(), [](const LateCell& a, const LateCell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  // The merged table shows the texts where they are: in the first table, the
  // late texts and the shared strings, all kept alive with it.
  Table merged;
  merged.keepAlive(s.shared);
  merged.keepAlive(lateTexts);
  auto kept = std::make_shared<const Table>(std::move(table));
  merged.keepAlive(kept);
  const Table& first = *kept;
  for (uint32_t i = 1; i < first.formatCount(); ++i) merged.formatIndex(first.formatCode(i));
  const size_t rows = std::max<size_t>(first.rowCount(), size_t{late.back().row} + 1);
  std::vector<SheetCell> cells;
  size_t k = 0;
  for (size_t r = 0; r < rows; ++r) {
    merged.addRow();
    if (r < first.rowCount()) first.rowCells(r, first.rowWidth(r), cells);
    else cells.clear();
    for (; k < late.size() && late[k].row == r; ++k) {
      if (late[k].column >= cells.size()) cells.resize(late[k].column + 1);
      cells[late[k].column] = late[k].cell;
    }
    for (size_t c = 0; c < cells.size(); ++c) QV_TRY(merged.addCellView(static_cast<uint32_t>(c), cells[c]));
  }
  return withFormulas(std::move(merged));
}

}  // namespace workbook
