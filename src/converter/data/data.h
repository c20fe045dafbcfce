// Structured data conversion: JSON, YAML, TOML, INI, ENV, properties, CSV,
// TSV, NDJSON, XML and SQL sources read into the family's models and
// written in the target format, each format a row of one table
// (data_formats.h). convertData is the entry.
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"
#include "converter/conversion/format_rows.h"
#include "converter/value/value.h"

#include <string>
#include <string_view>

namespace converter {

// Converts the data file `job.input` (its kind from `job.ext`) to `job.target` at `job.output`.
Status convertData(const Conversion& job);

// The family's format tables, for the catalogue check.
FamilyFormats dataFamilyFormats();

// What the writers know of the input beyond its value.
struct Source {
  // The input's base name without its extension: the sheet name of workbook output.
  std::string_view name;
  // The strings are fields of a text source (XML): in workbook output, those
  // that are plain decimal numbers become numbers.
  bool textFields = false;
  // Where the writers report what the target could not hold; may be null.
  Warnings* warnings = nullptr;
};

// Writes `v` in the target format: "json", "yaml"/"yml", "toml", the flat
// forms "xml", "csv", "tsv", "html", "ndjson", "xlsx" (the rows the CSV
// writer would write, as one sheet of typed cells), "sql" (those rows as
// the tabular SQL writer's statements, table "data"; absent values NULL), or
// "ini", "env", "properties" (key_value_writers.h). Any other target fails with
// "unsupported target format: %s" and writes nothing.
Status writeData(const Value& v, const std::string& output, const std::string& target, const Source& source = {});

}  // namespace converter
