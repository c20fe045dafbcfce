// Structured data conversion: nested sources (JSON, YAML, TOML) and
// key-value sources (INI, ENV, properties) read into one generic value and
// written in the target format. convertData is the entry.
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"
#include "converter/value/value.h"

#include <string>
#include <string_view>

namespace converter {

// Converts the data file `job.input` (its kind from `job.ext`) to `job.target` at `job.output`.
Status convertData(const Conversion& job);

// Reads INI, ENV or properties text (`ext` "ini", "env" or "properties") as
// an object of strings. Blank lines and lines starting with '#' or ';' (for
// properties also '!') are skipped, a line splits at its first "=", key and
// value are trimmed, a later key replaces an earlier one, lines without a
// separator are skipped. Then by format:
//   - INI: keys before the first section are top-level members; "[name]"
//     makes the object `name` current (a repeated section adds to it, a
//     dotted name [a.b] nests), so sections never overwrite each other's
//     keys. A value in double quotes loses them, with \" \\ \n \r decoded.
//   - ENV, read as dotenv files are: an "export " prefix is dropped; an
//     unquoted value ends before white space followed by "#"; a
//     double-quoted value may span lines and decodes \" \\ \' \n \r \t \a
//     \b \f \v; a single-quoted value is literal; a quoted value ends at the
//     last matching quote of its line.
//   - properties, as java.util.Properties reads them: a line ending in an
//     odd number of backslashes goes on on the next line; the separator is
//     the first unescaped "=", or ":" in a line without one; escapes \t \n
//     \r \f and \u followed by four hex digits are decoded, and a backslash
//     before any other character stands for it. Escaped white space at the
//     ends is kept.
// ENV and properties give a flat object. Strings are copied into `doc`.
Value parseKeyValue(Document& doc, std::string_view text, std::string_view ext);

// What the writers know of the input beyond its value.
struct Source {
  // The input's base name without its extension: the sheet name of workbook output.
  std::string_view name;
  // The strings are fields of a text source (XML): in workbook output, those
  // that are plain decimal numbers become numbers.
  bool textFields = false;
};

// Writes `v` in the target format: "json", "yaml"/"yml", "toml", the flat
// forms "xml", "csv", "tsv", "html", "ndjson", "xlsx" (the rows the CSV
// writer would write, as one sheet of typed cells), "sql" (those rows as
// the tabular SQL writer's statements, table "data"; absent values NULL), or
// "ini", "env", "properties" (key_value_writers.h). Any other target fails with
// "unsupported target format: %s" and writes nothing.
Status writeData(const Value& v, const std::string& output, const std::string& target, const Source& source = {});

}  // namespace converter
