#include "converter/data/csv_reader.h"

#include "base/parallel.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace converter {

namespace {

// One physical line: the characters [begin, end) without its line break,
// and whether a line feed followed (the logical line then ends with one).
struct Line {
  const char* begin = nullptr;
  const char* end = nullptr;   // before the line break (CR LF or LF)
  const char* next = nullptr;  // after the line break
  bool newline = false;
};

// The text of one field as it is gathered: a view into the content while the
// pieces follow each other there, a copy once they do not.
class FieldText {
 public:
  void start(const char* at) { begin_ = at; size_ = 0; copied_ = false; }
  void append(const char* p, size_t n) {
    if (!copied_ && p == begin_ + size_) { size_ += n; return; }
    if (!copied_) { copy_.assign(begin_, size_); copied_ = true; }
    copy_.append(p, n);
  }
  std::string_view finish(Table& table) const {
    return copied_ ? table.keep(copy_) : std::string_view(begin_, size_);
  }

 private:
  const char* begin_ = nullptr;
  size_t size_ = 0;
  bool copied_ = false;
  std::string copy_;
};

class Reader {
 public:
  Reader(std::string_view content, char delimiter, size_t linesBefore = 0)
      : pos_(content.data()), stop_(content.data() + content.size()), delim_(delimiter), lineNo_(linesBefore) {}

  // Reads every record into `table`; the first becomes the header unless the table has one.
  Expected<Table> readAll(Table table = {}) {
    std::vector<std::string_view> fields;
    for (;;) {
      fields.clear();
      size_t startLine = 0;
      if (!readRecord(table, fields, &startLine)) break;
      if (!table.hasHeader()) {
        table.setHeader(fields);
      } else if (fields.size() != table.columns()) {
        return errorf("record on line {}: wrong number of fields", startLine);
      } else {
        table.addRecord(fields);
      }
    }
    return table;
  }

 private:
  bool readLine(Line* line) {
    if (pos_ >= stop_) return false;
    const char* nl = static_cast<const char*>(std::memchr(pos_, '\n', stop_ - pos_));
    line->begin = pos_;
    line->end = nl ? nl : stop_;
    line->newline = nl != nullptr;
    if (line->end > line->begin && line->end[-1] == '\r') --line->end;
    pos_ = nl ? nl + 1 : stop_;
    line->next = pos_;
    ++lineNo_;
    return true;
  }

  // Reads one record into `fields`; false at the end of the input.
  bool readRecord(Table& table, std::vector<std::string_view>& fields, size_t* startLine) {
    Line line;
    do {
      if (!readLine(&line)) return false;
    } while (line.begin == line.end);  // empty lines (a bare "\n" or "\r\n", or a final "\r")
    *startLine = lineNo_;
    const char* c = line.begin;
    FieldText text;
    for (;;) {
      if (c == line.end || *c != '"') {
        const char* d = static_cast<const char*>(std::memchr(c, delim_, line.end - c));
        fields.emplace_back(c, (d ? d : line.end) - c);
        if (!d) return true;
        c = d + 1;
        continue;
      }
      ++c;  // the opening quote
      text.start(c);
      bool atEnd = false;  // the input ended inside the quotes
      for (;;) {
        const char* q = static_cast<const char*>(std::memchr(c, '"', line.end - c));
        if (q) {
          text.append(c, q - c);
          c = q + 1;
          if (c < line.end && *c == '"') {
            text.append(c, 1);  // "" stands for one quote
            ++c;
          } else if (c < line.end && *c == delim_) {
            ++c;
            break;
          } else if (c == line.end) {
            fields.push_back(text.finish(table));
            return true;
          } else {
            text.append(q, 1);  // a bare quote stays
          }
        } else if (c < line.end || line.newline) {
          // A line break inside quotes belongs to the field, byte for byte (CR LF stays CR LF).
          text.append(c, (line.newline ? line.next : line.end) - c);
          if (!readLine(&line)) { atEnd = true; break; }
          c = line.begin;
        } else {
          atEnd = true;
          break;
        }
      }
      fields.push_back(text.finish(table));
      if (atEnd) return true;
    }
  }

  const char* pos_;
  const char* stop_;
  char delim_;
  size_t lineNo_ = 0;
};

// Whether the line [b, e) (without its line feed) leaves a quoted field open
// for the next line, starting inside one (`inside`) or at a record's start;
// the same steps as Reader::readRecord takes over one line.
bool endsInsideQuotes(const char* b, const char* e, bool inside, char delim) {
  if (e > b && e[-1] == '\r') --e;
  const char* c = b;
  if (!inside && b == e) return false;  // an empty line between records
  for (;;) {
    if (!inside) {
      // At the start of a field.
      if (c == e || *c != '"') {
        const char* d = static_cast<const char*>(std::memchr(c, delim, size_t(e - c)));
        if (!d) return false;
        c = d + 1;
        continue;
      }
      ++c;
      inside = true;
    }
    const char* q = static_cast<const char*>(std::memchr(c, '"', size_t(e - c)));
    if (!q) return true;
    c = q + 1;
    if (c < e && *c == '"') {
      ++c;
    } else if (c < e && *c == delim) {
      ++c;
      inside = false;
    } else if (c == e) {
      return false;
    }
  }
}

// What one piece gives when its first line starts in a given state: where
// the first record starting in it begins (npos: none), and the state after
// its last line.
struct Scan {
  size_t firstRecord = std::string_view::npos;
  bool endsInside = false;
  size_t lineFeeds = 0;  // in the whole piece, whatever the state
};

Scan scanPiece(std::string_view piece, bool inside, char delim) {
  Scan scan;
  const char* p = piece.data();
  const char* stop = p + piece.size();
  while (p < stop) {
    if (!inside && scan.firstRecord == std::string_view::npos) scan.firstRecord = size_t(p - piece.data());
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(stop - p)));
    const char* end = nl ? nl : stop;
    inside = endsInsideQuotes(p, end, inside, delim);
    scan.lineFeeds += nl != nullptr;
    p = nl ? nl + 1 : stop;
  }
  scan.endsInside = inside;
  return scan;
}

}  // namespace

std::vector<CSVPiece> splitCSV(std::string_view content, char delimiter, size_t pieceSize) {
  // Cut at line starts near every multiple of pieceSize.
  std::vector<size_t> cuts{0};
  for (size_t at = pieceSize; at < content.size(); at += pieceSize) {
    at = std::max(at, cuts.back() + 1);
    const void* nl = at < content.size() ? std::memchr(content.data() + at, '\n', content.size() - at) : nullptr;
    if (!nl) break;
    at = size_t(static_cast<const char*>(nl) - content.data()) + 1;
    if (at >= content.size()) break;
    cuts.push_back(at);
  }
  cuts.push_back(content.size());
  const size_t raw = cuts.size() - 1;
  // Every piece is scanned as if it began at a record's start; the scan as
  // if it began inside quotes is made only for the pieces that turn out to,
  // a few at a time on every processor.
  struct Both {
    Scan outside;
    std::optional<Scan> inside;
  };
  std::vector<Both> scans(raw);
  const unsigned workers = parallel::availableWorkers();
  auto pieceAt = [&](size_t i) { return content.substr(cuts[i], cuts[i + 1] - cuts[i]); };
  parallel::forEach(raw, workers, [&](size_t i) { scans[i].outside = scanPiece(pieceAt(i), false, delimiter); });
  auto insideScan = [&](size_t i) -> const Scan& {
    if (!scans[i].inside) {
      const size_t from = i, count = std::min<size_t>(workers, raw - i);
      parallel::forEach(count, workers, [&](size_t k) {
        if (!scans[from + k].inside) scans[from + k].inside = scanPiece(pieceAt(from + k), true, delimiter);
      });
    }
    return *scans[i].inside;
  };
  // The first piece holds the header: no cut before the first record.
  size_t header = 0;
  while (header < content.size()) {
    const size_t nl = content.find('\n', header);
    const size_t end = nl == std::string_view::npos ? content.size() : nl;
    if (end > header && !(end == header + 1 && content[header] == '\r')) break;
    header = end + 1;
  }
  std::vector<CSVPiece> pieces{{{}, 0}};
  bool inside = false;
  size_t linesAtCut = 0;  // line feeds before cuts[i]
  for (size_t i = 0; i < raw; ++i) {
    const Scan& scan = inside ? insideScan(i) : scans[i].outside;
    if (i > 0 && scan.firstRecord != std::string_view::npos && cuts[i] + scan.firstRecord > header) {
      const size_t at = cuts[i] + scan.firstRecord;
      const size_t lines = linesAtCut + size_t(std::count(content.begin() + cuts[i], content.begin() + at, '\n'));
      pieces.push_back({content.substr(at), lines});
    }
    inside = scan.endsInside;
    linesAtCut += scans[i].outside.lineFeeds;
  }
  // Each piece runs to where the next begins.
  pieces[0].text = content;
  for (size_t k = 0; k + 1 < pieces.size(); ++k) {
    pieces[k].text = pieces[k].text.substr(0, pieces[k].text.size() - pieces[k + 1].text.size());
  }
  return pieces;
}

Expected<Table> readCSV(std::string_view content, char delimiter) {
  return Reader(content, delimiter).readAll();
}

Expected<Table> readCSVPiece(const CSVPiece& piece, char delimiter, std::span<const std::string_view> header,
                             Table reuse) {
  Table table = std::move(reuse);
  table.clearRecords();
  table.setHeader(header);
  return Reader(piece.text, delimiter, piece.linesBefore).readAll(std::move(table));
}

}  // namespace converter
