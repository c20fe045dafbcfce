// SQL sources: the values of single-line INSERT statements become rows.
// A line is an insert line when, trimmed and upper-cased, it begins with
// INSERT and contains VALUES; every other line is ignored. After the first
// VALUES come parenthesised tuples, each of which becomes one row (VALUES
// without parentheses is one tuple). Values are split as SQL does: a value
// in apostrophes or double quotes may hold commas and parentheses, a doubled
// quote inside stands for one, and a backslash escapes the next character as
// MySQL dumps write it (\' \" \\ give the character, \n \r \t \0 the control
// character; any other backslash stays). A quote never closed runs to the end
// of the line. Unquoted values (42, NULL, NOW()) are trimmed and kept as
// written; text after the last tuple (ON DUPLICATE KEY ..., RETURNING ...)
// is ignored. The table name and column list are not used: the values of a
// row are the strings col1, col2, ... by position.
#pragma once

#include "base/error.h"

#include <string>
#include <string_view>
#include <vector>

namespace converter {

// The rows of every insert line of `content`, in order; each row its values.
std::vector<std::vector<std::string>> readSQLInserts(std::string_view content);

// Reads `content` as SQL and writes its rows to `output`: "json" (a list of
// objects with the members col1, col2, ...; null without rows) or "csv"
// (headers col1, col2, ... of the first row; empty without rows). Any other
// target fails with "unsupported target format for SQL: X".
Status convertSQL(std::string_view content, const std::string& output, const std::string& target,
                  std::string_view name = {});

}  // namespace converter
