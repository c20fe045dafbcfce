// Reads arbitrary bytes as CSV or TSV once whole and once in pieces of a
// size the first byte chooses, as large inputs are read on several threads:
// the pieces must give exactly the same records, or the same error.
#include "converter/data/csv_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::vector<std::string>> records(const converter::Table& t, bool withHeader) {
  std::vector<std::vector<std::string>> out;
  if (withHeader) out.emplace_back(t.header().begin(), t.header().end());
  for (size_t i = 0; i < t.size(); ++i) out.emplace_back(t.record(i).begin(), t.record(i).end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char delimiter = data[0] & 0x80 ? '\t' : ',';
  const size_t pieceSize = 1 + (data[0] & 0x3f);
  std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto whole = converter::readCSV(content, delimiter);
  auto pieces = converter::splitCSV(content, delimiter, pieceSize);
  std::string joined;
  for (const auto& piece : pieces) joined += piece.text;
  if (joined != content) std::abort();

  auto first = converter::readCSV(pieces[0].text, delimiter);
  std::string error;
  std::vector<std::vector<std::string>> got;
  if (!first) {
    error = first.error().text();
  } else {
    got = records(*first, first->hasHeader());
    for (size_t i = 1; i < pieces.size() && error.empty(); ++i) {
      if (!first->hasHeader()) std::abort();
      auto t = converter::readCSVPiece(pieces[i], delimiter, first->header());
      if (!t) {
        error = t.error().text();
        break;
      }
      auto more = records(*t, false);
      got.insert(got.end(), more.begin(), more.end());
    }
  }
  if (!whole) {
    if (error != whole.error().text()) std::abort();
  } else if (!error.empty() || got != records(*whole, whole->hasHeader())) {
    std::abort();
  }
  return 0;
}
