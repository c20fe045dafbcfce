// Key-value sources: INI, ENV and properties text read into a generic value.
#pragma once

#include "converter/value/value.h"

#include <string_view>

namespace converter {

// The three key-value formats, which read and write under rules of their own.
enum class KeyValueFormat { kIni, kEnv, kProperties };

// Reads INI, ENV or properties text as an object of strings. Blank lines
// and lines starting with '#' or ';' (for properties also '!') are skipped, a line splits at its first "=", key and
// value are trimmed, a later key replaces an earlier one, lines without a
// separator are skipped. Then by format:
//   - INI: keys before the first section, and those of [DEFAULT] (the
//     section configparser gives them), are top-level members; "[name]"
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
Value parseKeyValue(Document& doc, std::string_view text, KeyValueFormat format);

}  // namespace converter
