// CSV and TSV sources, and the writers of table-shaped data: delimited text,
// HTML tables, SQL INSERT statements, XML rows and newline-delimited JSON.
// A table converts positionally to CSV, TSV, HTML and SQL; for JSON, YAML,
// TOML, XML and NDJSON each data record becomes an object keyed by the
// header names (of equal names the field further right wins).
#pragma once

#include "base/error.h"
#include "converter/data/table.h"
#include "converter/value/value.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace converter {

// Reads `content` as CSV ("csv": comma) or TSV ("tsv": tab) and writes it to
// `output` in `target`. Errors: "parsing csv: record on line N: wrong number
// of fields", "empty csv file", "unsupported target format for tabular data: X",
// or the file system's error.
Status convertTabularData(std::string_view content, const std::string& output, const std::string& ext,
                          const std::string& target);

// The header line and every record, fields joined by `delimiter`, each line
// ended by a line feed; a field is quoted when it holds the delimiter, a
// quote, a line break, begins with white space or is exactly "\.". Streams
// through a 4096-byte buffer into a file created with 0666 less the umask.
Status writeDelimited(const Table& table, const std::string& path, char delimiter);

// A bare <table> with a <thead> row of the header and one <tbody> line per record.
Status writeHTMLTable(const Table& table, const std::string& path);

// One "INSERT INTO name (columns) VALUES ('...', ...);" line per record;
// header names that are not plain identifiers are double-quoted.
Status writeSQLInserts(const Table& table, const std::string& path, std::string_view tableName);

// <data> with one <row> per object, one element per member in the object's
// own member order, names made valid XML names, values in their default
// text form, escaped.
Status writeXMLFromRows(std::span<const Value> rows, const std::string& path);

// Each object's compact JSON text and a line feed.
Status writeNDJSON(std::span<const Value> rows, const std::string& path);

// The row objects of a table: one per record, members in header order (a
// repeated name keeps its first place and takes the rightmost field),
// values strings. Allocated in `doc`.
std::vector<Value> rowObjects(Document& doc, const Table& table);

}  // namespace converter
