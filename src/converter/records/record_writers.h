// The writers of table-shaped data, over the records view (records.h), so
// each table-shaped output has one writer, whatever the rows come from (a
// CSV table, rows of objects, a sheet of a workbook): delimited text, HTML
// tables, SQL INSERT statements, XML rows, JSON and NDJSON rows. Fields that
// are not strings are written in their default text form.
#pragma once

#include "base/error.h"
#include "converter/records/records.h"
#include "converter/value/text_output.h"
#include "converter/value/value.h"

#include <string>
#include <string_view>
#include <vector>

namespace converter {

// The header line and every record, fields joined by `delimiter`, each line
// ended by a line feed; a field is quoted when it holds the delimiter, a
// quote, a line break, begins with white space or is exactly "\.". Streams
// through a 4096-byte buffer into a file created with 0666 less the umask.
Status writeDelimited(Records& records, const std::string& path, char delimiter);

// A <table> with a <thead> row of the header and one <tbody> line per
// record: bare, or (`page`) inside "<html><head><meta charset=\"utf-8\"></head><body>" with a border.
enum class HTMLFrame { Bare, Page };
Status writeHTMLTable(Records& records, const std::string& path, HTMLFrame frame = HTMLFrame::Bare);

// One "INSERT INTO name (columns) VALUES ('...', ...);" line per record;
// header names that are not plain identifiers are double-quoted; numbers
// (finite) are written bare, booleans TRUE and FALSE, an absent value NULL,
// every other value a string literal. No records give an empty file.
Status writeSQLInserts(Records& records, const std::string& path, std::string_view tableName);

// <root> with one <row> per record: an element per key of the row objects
// (recordKeys), or with `everyColumn` one per header column, in header
// order, names made valid XML names, values escaped, an absent value an
// empty element.
struct XMLRows {
  std::string_view root = "data";
  bool everyColumn = false;
  // Put before every line of the rows, for rows nested deeper.
  std::string_view indent = "";
};
Status writeXMLRows(Records& records, const std::string& path, XMLRows form = {});

// The same tables appended to text being built, for outputs that hold
// several: the <table> alone (with a border or without), the INSERT lines,
// the <row> elements alone.
Status appendHTMLTable(OutputText& out, Records& records, bool border);
Status appendSQLInserts(OutputText& out, Records& records, std::string_view tableName);
Status appendXMLRows(OutputText& out, Records& records, XMLRows form);

// The list of row objects (recordKeys) as indented JSON, exactly as
// writeJSON lays it out (a line feed at the end), streamed without building
// the objects; "null"
// without records.
Status writeRowsJSON(Records& records, const std::string& path);

// Each row object's compact JSON text and a line feed, keys in ascending
// byte order; no records give an empty file.
Status writeRowsNDJSON(Records& records, const std::string& path);

// The row objects of the records (recordKeys), allocated in `doc`.
std::vector<Value> rowObjects(Document& doc, Records& records);

}  // namespace converter
