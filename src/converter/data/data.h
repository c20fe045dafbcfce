// Structured data conversion: nested sources (JSON, YAML, TOML) and
// key-value sources (INI, ENV, properties) read into one generic value and
// written in the target format. convertData is the entry.
#pragma once

#include "base/error.h"
#include "converter/data/records.h"  // the records view and
#include "converter/data/tabular.h"  // its writers, which the spreadsheet family uses too
#include "converter/value/value.h"

#include <string>
#include <string_view>

namespace converter {

// Converts the data file `input` (its kind from `ext`) to `target` at `output`.
Status convertData(const std::string& input, const std::string& output, const std::string& ext, const std::string& target);

// Reads INI, ENV or properties text (`ext` "ini", "env" or "properties") as one
// flat object of strings: blank lines and lines starting with '#' or ';' are
// skipped, a line splits at its first "=" (for properties at ':' when it has
// no '='), key and value are trimmed, env values lose surrounding quotes and
// apostrophes, a later key replaces an earlier one. Lines without a
// separator (section headers too) are skipped. Strings are copied into `doc`.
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
// forms "xml", "csv", "tsv", "html", "ndjson", or "xlsx" (the rows the CSV
// writer would write, as one sheet of typed cells). Any other target fails
// with "unsupported target format: %s" and writes nothing.
Status writeData(const Value& v, const std::string& output, const std::string& target, const Source& source = {});

}  // namespace converter
