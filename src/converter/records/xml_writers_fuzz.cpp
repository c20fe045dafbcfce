// Fuzz target: every XML writer gets arbitrary bytes (control characters,
// broken UTF-8, U+FFFE, markup) as header names and values, and what it
// writes must be well-formed, as expat reads it. The input is cut at NUL
// bytes into fields; the first byte gives the number of columns.
#include "converter/records/flat_writers.h"
#include "converter/records/records.h"
#include "converter/records/value_xml.h"
#include "converter/records/record_writers.h"
#include "converter/value/value.h"
#include "xml/parser.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using converter::Value;

class FieldRecords final : public converter::Records {
 public:
  FieldRecords(std::vector<std::string_view> header, std::vector<std::vector<Value>> rows)
      : header_(std::move(header)), rows_(std::move(rows)) {}
  std::span<const std::string_view> header() const override { return header_; }
  size_t size() const override { return rows_.size(); }
  std::span<const Value> record(size_t r) override { return rows_[r]; }

 private:
  std::vector<std::string_view> header_;
  std::vector<std::vector<Value>> rows_;
};

struct Ignore : xml::Handler {
  void start(std::string_view, const char**) override {}
  void end(std::string_view) override {}
};

void expectWellFormed(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  Ignore handler;
  if (!xml::parse(s.str(), handler)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t columns = 1 + data[0] % 4;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> fields;
  for (size_t at = 0;;) {
    size_t nul = rest.find('\0', at);
    fields.push_back(rest.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at));
    if (nul == std::string_view::npos) break;
    at = nul + 1;
  }
  std::vector<std::string_view> header;
  for (size_t c = 0; c < columns; ++c) header.push_back(c < fields.size() ? fields[c] : std::string_view());
  std::vector<std::vector<Value>> rows;
  converter::Document doc;
  std::vector<converter::Member> members;
  for (size_t i = columns; i < fields.size(); i += columns) {
    std::vector<Value> row;
    for (size_t c = 0; c < columns; ++c) {
      row.push_back(i + c < fields.size() ? Value::stringRef(fields[i + c]) : Value::absent());
      if (i + c < fields.size()) members.push_back({header[c], doc.string(fields[i + c])});
    }
    rows.push_back(std::move(row));
  }
  static const std::string path = "/tmp/quarvel-xml-writers-fuzz-" + std::to_string(::getpid()) + ".xml";
  for (converter::XMLRows form : {converter::XMLRows{}, converter::XMLRows{.root = "spreadsheet", .everyColumn = true}}) {
    FieldRecords records(header, rows);
    if (converter::writeXMLRows(records, path, form)) expectWellFormed(path);
  }
  // The data writer: an object of the same fields, and the bytes as one string.
  if (converter::writeXMLValue(doc.object(members), path)) expectWellFormed(path);
  if (converter::writeXMLValue(doc.string(rest), path)) expectWellFormed(path);
  std::remove(path.c_str());
  return 0;
}
