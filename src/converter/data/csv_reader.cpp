#include "converter/data/csv_reader.h"

#include <cstring>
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
  Reader(std::string_view content, char delimiter)
      : pos_(content.data()), stop_(content.data() + content.size()), delim_(delimiter) {}

  Expected<Table> readAll() {
    Table table;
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

}  // namespace

Expected<Table> readCSV(std::string_view content, char delimiter) {
  return Reader(content, delimiter).readAll();
}

}  // namespace converter
