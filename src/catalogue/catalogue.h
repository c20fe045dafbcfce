// The format catalogue: which extensions the program knows, their category,
// the targets offered for each (in cycling order) and the proposed default.
// Fixed tables, read-only after start-up; lookups never fail.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace catalogue {

// "image", "document", "audio", "video", "data", "spreadsheet", "font", or "unknown".
using FileCategory = std::string;

// The category of a lower-case extension; "unknown" when it is not in the catalogue.
FileCategory DetectCategory(std::string_view ext);

// True exactly when the extension is in the catalogue.
bool IsSupported(std::string_view ext);

// The offered targets in cycling order; empty for an unknown extension.
std::span<const std::string> GetAvailableFormats(std::string_view ext);

// The default target: the table's default, else the first offered target, else "".
std::string GetDefaultTarget(std::string_view ext);

// Every extension of the catalogue, in the order its table is written.
std::span<const std::string> Extensions();

// True for the targets whose outputs are text (txt, md, html, csv, tsv,
// json, ndjson, jsonl, yaml, yml, toml, xml, ini, env, properties, sql): the
// ones that may be written to a terminal.
bool IsTextFormat(std::string_view format);

// The icon of a category: one emoji code point; the folder for anything unknown.
std::string_view CategoryIcon(std::string_view category);

}  // namespace catalogue
