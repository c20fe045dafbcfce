#include "converter/data/tabular.h"

#include "base/files.h"
#include "base/output_file.h"
#include "base/parallel.h"
#include "converter/data/csv_reader.h"
#include "converter/data/xlsx_rows.h"
#include "converter/records/record_writers.h"
#include "converter/records/row_layouts.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace converter {

namespace {

// Inputs of this size and more are read and written in pieces.
constexpr size_t kPiecesFrom = size_t{8} << 20;
constexpr size_t kPieceBytes = size_t{1} << 19;

// A large input cut where records begin, with its first piece (which holds
// the header) read.
struct CSVInPieces {
  std::string_view format;  // "csv" or "tsv", for messages
  char delimiter;
  std::vector<CSVPiece> pieces;
  Table first;

  // The records of piece `i` (after the first) under the header, in the
  // memory of `reuse`; an error in the serial reader's words.
  Expected<Table> read(size_t i, Table reuse = {}) const {
    Expected<Table> table = readCSVPiece(pieces[i], delimiter, first.header(), std::move(reuse));
    if (!table) return wrapError(fmt::format("parsing {}", format), std::move(table).error().orKind(ErrorKind::kBadInput));
    return table;
  }
};

// Nothing (nullopt) where the serial path takes the content: it makes one
// piece, or holds no record. An error where the first piece does not read.
std::optional<Expected<CSVInPieces>> cutCSV(std::string_view content, std::string_view format, char delimiter) {
  std::vector<CSVPiece> pieces = splitCSV(content, delimiter, kPieceBytes);
  if (pieces.size() < 2) return std::nullopt;
  auto first = readCSV(pieces[0].text, delimiter);
  if (!first) return Expected<CSVInPieces>(wrapError(fmt::format("parsing {}", format), std::move(first).error().orKind(ErrorKind::kBadInput)));
  if (!first->hasHeader()) return std::nullopt;
  return Expected<CSVInPieces>(CSVInPieces{format, delimiter, std::move(pieces), std::move(*first)});
}

// A large input to CSV, TSV, JSON or NDJSON: the content is split where
// records begin, the pieces are read and laid out on several threads and
// handed to the file in order, so the bytes (and the first error) are those
// of the serial path. Nothing (nullopt) where the content makes one piece
// or no header, which the serial path takes.
std::optional<Status> convertInPieces(std::string_view content, const std::string& output, std::string_view format,
                                      char delimiter, const DataWriter& to) {
  std::optional<Expected<CSVInPieces>> cut = cutCSV(content, format, delimiter);
  if (!cut) return std::nullopt;
  if (!*cut) return std::move(*cut).error();
  const CSVInPieces& in = **cut;
  const std::span<const std::string_view> header = in.first.header();
  const bool json = to.pieces == Pieces::kJSON, ndjson = to.pieces == Pieces::kNDJSON;
  const char outDelimiter = to.delimiter;

  auto file = files::OutputFile::create(output, json || ndjson ? 0644 : 0666);
  if (!file) return std::move(file).error();
  if (json) {
    QV_TRY(file->write("[\n"));
  } else if (!ndjson) {
    DelimitedLayout layout(outDelimiter, header.size());
    QV_TRY(file->write(layout.header(header)));
  }

  struct Piece {
    std::string text;
    Table table;
    size_t records = 0;
    Status status;
  };
  // Pieces whose text is written are handed back here and refilled, so the
  // memory of their tables and texts is reused rather than faulted in anew.
  std::mutex spareLock;
  std::vector<Piece> spare;
  const RowsJSONLayout jsonLayout(header);
  const RowsNDJSONLayout ndjsonLayout(header);
  size_t written = 0;
  Status failed;
  const unsigned workers = parallel::availableWorkers();
  parallel::forEachInOrder<Piece>(
      in.pieces.size(), workers, workers + 1,
      [&](size_t i) {
        Piece piece;
        {
          std::lock_guard<std::mutex> guard(spareLock);
          if (!spare.empty()) {
            piece = std::move(spare.back());
            spare.pop_back();
          }
        }
        piece.text.clear();
        piece.records = 0;
        piece.status = {};
        if (i > 0) {
          Expected<Table> table = in.read(i, std::move(piece.table));
          if (!table) {
            piece.status = std::move(table).error();
            return piece;
          }
          piece.table = std::move(*table);
        }
        TableRecords records(i == 0 ? in.first : piece.table);
        piece.records = records.size();
        DelimitedLayout layout(outDelimiter, header.size());
        for (size_t r = 0; r < records.size() && piece.status; ++r) {
          // Every element gets its separator here; the file's first one loses it.
          if (json) piece.status = jsonLayout.append(piece.text, records.record(r), false);
          else if (ndjson) piece.status = ndjsonLayout.append(piece.text, records.record(r));
          else piece.text += layout.line(records.record(r));
        }
        return piece;
      },
      [&](size_t, Piece& piece) {
        if (!piece.status) {
          failed = std::move(piece.status);
          return false;
        }
        std::string_view text = piece.text;
        if (json && written == 0 && piece.records > 0) text.remove_prefix(2);  // the first element's ",\n"
        written += piece.records;
        failed = file->write(text);
        std::lock_guard<std::mutex> guard(spareLock);
        spare.push_back(std::move(piece));
        return bool(failed);
      });
  if (!failed) return failed;
  if (json && written == 0) {
    file->discard();
    return files::writeWholeFile(output, "null\n");
  }
  if (json) QV_TRY(file->write("\n]\n"));
  return file->commit();
}

// A large input to XLSX: the pieces are read on several threads and their
// rows written in order, so memory holds a few pieces' records, never the
// whole table. Nothing (nullopt) where the serial path takes the content.
std::optional<Status> convertInPiecesToXLSX(std::string_view content, const std::string& output, std::string_view format,
                                            char delimiter, std::string_view name) {
  std::optional<Expected<CSVInPieces>> cut = cutCSV(content, format, delimiter);
  if (!cut) return std::nullopt;
  if (!*cut) return std::move(*cut).error();
  const CSVInPieces& in = **cut;
  const std::span<const std::string_view> header = in.first.header();
  auto book = workbook::XlsxWriter::create(output);
  if (!book) return std::move(book).error();
  workbook::SheetNames names;
  QV_TRY(addHeaderRow(*book, names.add(name), header));
  struct Piece {
    Table table;
    Status status;
  };
  Status failed;
  const unsigned workers = parallel::availableWorkers();
  parallel::forEachInOrder<Piece>(
      in.pieces.size(), workers, workers + 1,
      [&](size_t i) {
        Piece piece;
        if (i == 0) return piece;
        Expected<Table> table = in.read(i);
        if (!table) piece.status = std::move(table).error();
        else piece.table = std::move(*table);
        return piece;
      },
      [&](size_t i, Piece& piece) {
        if (!piece.status) {
          failed = std::move(piece.status);
          return false;
        }
        TableRecords records(i == 0 ? in.first : piece.table);
        failed = addRecordRows(*book, records, CellTypes::NumbersFromText);
        return bool(failed);
      });
  if (!failed) return failed;
  return book->close();
}

}  // namespace

char sniffDelimiter(std::string_view content, char usual) {
  // Counts of each candidate outside quotes, on each of the first lines.
  constexpr char kCandidates[] = {';', '\t', '|'};
  constexpr size_t kLines = 10;
  size_t counts[kLines][4] = {};
  size_t lines = 0;
  bool quoted = false;
  for (size_t i = 0; i < content.size() && lines < kLines; ++i) {
    const char c = content[i];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n') {
      ++lines;
      continue;
    }
    if (c == usual) ++counts[lines][3];
    for (size_t k = 0; k < 3; ++k)
      if (c == kCandidates[k]) ++counts[lines][k];
  }
  if (lines < kLines && !content.empty() && content.back() != '\n') ++lines;  // the last line, unended
  if (lines == 0 || counts[0][3] > 0) return usual;
  // The candidate on the first line that stands as often on every other line, else the most frequent.
  int best = -1;
  for (size_t k = 0; k < 3; ++k) {
    if (counts[0][k] == 0) continue;
    bool steady = true;
    for (size_t l = 1; l < lines; ++l) steady = steady && counts[l][k] == counts[0][k];
    if (steady) return kCandidates[k];
    if (best < 0 || counts[0][k] > counts[0][best]) best = static_cast<int>(k);
  }
  return best < 0 ? usual : kCandidates[best];
}

Status convertTabularData(const DataReader& from, DataInput& in, const DataWriter* to) {
  const std::string_view content = in.content, format = from.names[0];
  const char delimiter = in.delimiter        ? *in.delimiter
                         : from.sniffsDelimiter ? sniffDelimiter(content, from.delimiter)
                                                : from.delimiter;
  if (to && content.size() >= kPiecesFrom && to->pieces == Pieces::kWorkbook) {
    if (std::optional<Status> done = convertInPiecesToXLSX(content, in.output, format, delimiter, in.name))
      return std::move(*done);
  } else if (to && content.size() >= kPiecesFrom && to->pieces != Pieces::kNone) {
    if (std::optional<Status> done = convertInPieces(content, in.output, format, delimiter, *to)) return std::move(*done);
  }
  auto table = readCSV(content, delimiter);
  if (!table) return wrapError(fmt::format("parsing {}", format), std::move(table).error().orKind(ErrorKind::kBadInput));
  if (!table->hasHeader()) return errorf("empty {} file", format);
  if (!to) return refusedTarget(from, in.target);

  TableRecords records(*table);
  const Source source = in.source(true);
  if (to->records) return to->records(records, in.output, source);
  Document doc;
  std::vector<Value> rows = rowObjects(doc, records);
  return to->value(doc.list(rows), in.output, source);  // no records: []
}

}  // namespace converter
