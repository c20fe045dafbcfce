// The data formats as one table: for each, the names it goes by (as an
// extension and as a target), its reader into the family's models (a
// generic value, a table of text, SQL rows) and its writer with what it
// needs of the model. convertData and writeData look their rows up here;
// where formats differ, it is a column of their rows.
#pragma once

#include "base/error.h"
#include "converter/conversion/format_rows.h"
#include "converter/data/data.h"
#include "converter/data/key_value.h"
#include "converter/records/records.h"
#include "converter/value/list_runs.h"
#include "converter/value/value.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace converter {

// One conversion as the readers see it.
struct DataInput {
  std::string content;  // the whole file, with 64 spare bytes past its end
  std::string_view name;  // the input's base name without its extension
  const std::string& output;
  const std::string& target;
  Warnings* warnings;  // may be null
  // The field delimiter of a CSV or TSV input, when the command line gives it.
  std::optional<char> delimiter;

  // What the writers know of this input; `textFields` for text sources.
  Source source(bool textFields = false) const { return {.name = name, .textFields = textFields, .warnings = warnings}; }
};

// A table of several, by its name.
struct NamedRecords {
  std::string_view name;
  Records* records;
};

// How a large CSV or TSV input is written in pieces on several threads.
enum class Pieces {
  kNone,       // read whole
  kDelimited,  // delimited lines (the row's delimiter)
  kJSON,       // the indented JSON row list
  kNDJSON,     // NDJSON lines
  kWorkbook,   // the rows of one sheet
};

struct DataWriter {
  // The target names it answers to, in lower case.
  std::array<std::string_view, 2> names;
  Needs needs;
  AcceptedSettings settings;
  // Writes a generic value.
  Status (*value)(const Value& v, const std::string& output, const Source& source);
  // Writes records (a table of text, the rows of SQL); null where the
  // records go to `value` as the list of their row objects.
  Status (*records)(Records& records, const std::string& output, const Source& source);
  // Writes a top-level list run by run, or tells that it cannot (false); null where it never does.
  Expected<bool> (*runs)(const ListRuns& runs, const std::string& output);
  Pieces pieces;
  // The delimiter of delimited text, or 0.
  char delimiter;
  // The list of no rows is the empty list (YAML's []), not the absent value.
  bool emptyList;
  // Writes several tables (of a SQL file) apart, as sheets; null where it cannot.
  Status (*tables)(std::span<const NamedRecords> tables, const std::string& output, const Source& source);
  // Writes a value as a table of rows (CSV, TSV, XLSX, SQL), so a document
  // source (XML) hands it the rows it holds rather than the whole document.
  bool table;
};

struct DataReader {
  // The extensions it answers to, in lower case; the first names the format in messages.
  std::array<std::string_view, 2> names;
  // Reads `in` and writes it with `to`, the writer row of the target (null
  // when the target has none, which the reader refuses).
  Status (*convert)(const DataReader& from, DataInput& in, const DataWriter* to);
  // The targets it takes; empty for every writer row. Any other is refused
  // with `refusal` followed by the target.
  std::span<const std::string_view> targets;
  std::string_view refusal;
  // The field delimiter of delimited sources (CSV, TSV), or 0.
  char delimiter;
  KeyValueFormat keyValue;
  // A UTF-8 byte-order mark at the start is skipped (Excel begins every CSV export with one).
  bool byteOrderMark;
  // The delimiter is found from the first lines when the first has none (CSV: ";", tab or "|").
  // A reader with a delimiter takes --delimiter, which replaces it and the sniffing.
  bool sniffsDelimiter;
};

// The row a lower-case extension names, or null.
const DataReader* dataReaderOf(std::string_view ext);
// The row a lower-case target names, or null.
const DataWriter* dataWriterOf(std::string_view target);
// The writer row of `target` when `from` takes it, else null.
const DataWriter* acceptedWriter(const DataReader& from, std::string_view target);

// The refusal of a target that `from` does not take (its one wording).
Error refusedTarget(const DataReader& from, std::string_view target);

// The conversion of `content`, read as `ext` (`name` the input's base name),
// to `target` at `output`: convertData after reading the file.
Status convertContent(std::string content, std::string_view ext, const std::string& output, const std::string& target,
                      std::string_view name = {}, Warnings* warnings = nullptr, std::optional<char> delimiter = {});

}  // namespace converter
