// INI, ENV and properties output of any value, under one flattening rule.
//
// Flattening: the value is walked from the top; an object's members are
// visited in ascending byte order of their keys (a general mapping's in
// order of the keys' default text, which is also the key), a list's
// elements by their index from 0 in numeric order, as if the list were an
// object keyed 0, 1, 2 ... Every other value is a leaf, and so is an empty
// object or list (written as its default text form, "map[]" or "[]"); a
// leaf's path is the keys and indexes that lead to it. Each leaf becomes one
// line, the lines in the order of the walk, the value in its default text
// form. A top-level value that is neither an object nor a list is refused
// ("ini output needs an object or a list, not a single value"), and so are
// two paths that give the same key ("two paths give the key \"a.b\"; ini
// output cannot keep both"). The formats differ only in how a path becomes
// a key and how a value is written:
//   - properties: path parts joined by "." (servers.0.host); keys and values
//     escaped as java.util.Properties reads them: backslash, tab, line
//     feed, carriage return and form feed as \\ \t \n \r \f, other control
//     characters and every non-ASCII character as \uXXXX (surrogate pairs
//     past U+FFFF); in keys also every space and "=", ":", "#", "!" (and a
//     leading ";"), in values the spaces at either end.
//   - ENV: path parts joined by "_", ASCII letters upper-cased, every other
//     character outside [A-Z0-9_] replaced by "_", a leading digit prefixed
//     by "_"; a value holding white space, a quote, "#", "$", "\" or a line
//     break is written in double quotes with \" \\ \n \r escapes, others bare.
//   - INI: the leaves directly under the top level first, under [DEFAULT]
//     (no reader of sections takes keys before the first; configparser reads
//     these as the keys every section has, our reader as the top level; a
//     top-level object named DEFAULT beside them is refused), then every object
//     (or list) as a [section] named by its dotted path ([server.tls],
//     [servers.0]) holding the leaves directly under it; sections without
//     leaves are left out. Lines read "key = value"; a value that begins or
//     ends with white space, holds a line break, ";" or "#", or begins with
//     a double quote is double-quoted with \" \\ \n \r escapes. Two paths
//     clash when their dotted keys are equal. Keys INI cannot hold are
//     refused: empty, beginning or ending with white space, holding "=" or
//     a line break, or beginning with "[", "#" or ";".
#pragma once

#include "base/error.h"
#include "converter/data/key_value.h"
#include "converter/value/value.h"

#include <string>
#include <string_view>

namespace converter {

// The text is written to `path` in one piece (0644) only when the whole
// value could be flattened.
Status writeKeyValue(const Value& v, const std::string& path, KeyValueFormat format);

// The same text, in memory.
Expected<std::string> keyValueText(const Value& v, KeyValueFormat format);

}  // namespace converter
