// SQL sources: the values of single-line INSERT statements become rows.
// A line is an insert line when, trimmed and upper-cased, it begins with
// INSERT and contains VALUES; every other line is ignored. Between INSERT
// and the first VALUES stand the table's name (after INTO and the MySQL and
// SQLite modifiers) and, in parentheses, the column names; a name in double
// quotes, backquotes or brackets loses one level of quoting, letter case is
// kept. After VALUES come parenthesised tuples, each of which becomes one
// row (VALUES without parentheses is one tuple). Values are split as SQL
// does: a value in apostrophes or double quotes may hold commas and
// parentheses, a doubled quote inside stands for one, and a backslash
// escapes the next character as MySQL dumps write it (\' \" \\ give the
// character, \n \r \t \0 the control character; any other backslash
// stays). A quote never closed runs to the end of the line. Unquoted values
// (42, NOW()) are trimmed and kept as written, except NULL in any letter
// case, which is null; text after the last tuple (ON DUPLICATE KEY ...,
// RETURNING ...) is ignored. A row's values take the statement's column
// names by position, or those of the table's CREATE TABLE where it names
// none, col1, col2 ... past them. An unquoted value that is an integer of
// the signed 64-bit range is an integer, one that is a plain decimal number
// of at most 15 significant digits a number, NULL null; every other value,
// quoted ones always, is text.
#pragma once

#include "base/error.h"
#include "converter/data/data_formats.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace converter {

// One value of a row: its text (absent for NULL), and whether it was quoted.
struct SQLValue {
  std::optional<std::string> text;
  bool quoted = false;
};
// One row's values in order.
using SQLRow = std::vector<SQLValue>;

struct SQLInsert {
  std::string table;
  std::vector<std::string> columns;  // empty when the statement names none
  std::vector<SQLRow> rows;
};

// Every insert line of `content`, in order.
std::vector<SQLInsert> readSQLInserts(std::string_view content);

// The column names of every CREATE TABLE statement of `content` (which may
// span lines; insert lines, quoted text and comments are passed over), in
// order: the first name of each item of its parenthesised
// list, the items that are constraints (PRIMARY KEY, UNIQUE, KEY, INDEX,
// CONSTRAINT, FOREIGN KEY, CHECK, FULLTEXT, SPATIAL) left out; names lose
// one level of quoting as in inserts.
struct SQLCreateTable {
  std::string table;
  std::vector<std::string> columns;
};
std::vector<SQLCreateTable> readSQLCreateTables(std::string_view content);

// Reads `in.content` as SQL and writes its rows with `to`, tables told apart
// by name. A writer of several tables (XLSX) gets one sheet per table (one
// table, or none, named after the input's base name); a delimited writer
// (CSV, TSV) the header of every row's columns (in the order they first
// appear) and a record per row (null and missing values empty; no rows
// give an empty file), and fails for
// several tables with "the SQL file holds N tables (a, b, ...); convert it
// to json, yaml or xlsx to keep them apart"; any other (JSON, YAML) the list
// of one table's rows as objects keyed by the column names (absent without
// rows, or the empty list for a writer of it), or for several tables an
// object whose members are the table names, each a list of rows. A target
// `from` does not take is refused before anything is read.
Status convertSQL(const DataReader& from, DataInput& in, const DataWriter* to);

}  // namespace converter
