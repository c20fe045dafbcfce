// XML sources. A well-formed document (expat decides; external entities and
// an external DTD are never loaded, entity expansion is bounded) becomes a
// generic value:
// - the result is an object with one member, named as the root element;
// - an element with neither attributes nor child elements becomes its text,
//   unchanged (the absent value when it has none);
// - any other element becomes an object whose members are its attributes as
//   "@name" (string values), its child elements by name (a name that repeats
//   becomes a list of them in document order) and, when the element's own
//   text (its pieces joined) is not all white space, "#text": that text
//   trimmed of white space at both ends;
// - names keep their prefixes (no namespace processing); comments and
//   processing instructions are dropped; CDATA sections are text.
// A document that cannot be read that way (a syntax error, no element at
// all, or a value nested deeper than the writers allow: 1000 levels) becomes instead the object
// {"xml_content": the whole content as a string}.
#pragma once

#include "base/error.h"
#include "converter/data/data_formats.h"
#include "converter/value/value.h"

#include <optional>
#include <string>
#include <string_view>

namespace converter {

// The value of a well-formed document, allocated in `doc`; nullopt when the
// content cannot be read as one.
std::optional<Value> readXML(Document& doc, std::string_view content);

// The rows a document's value holds, for table outputs: the items of the
// first repeated element (a member whose value is a list) among the root's
// children or, failing that, the first found deeper in document order; an
// item that is not an object becomes the row {element name: item}, and an
// attribute's column is named without the "@" unless a child element of an
// item has that name. Without a repeated element, the root's content is one
// row. Nested values are left to the table writer (which flattens them).
Value xmlRows(Document& doc, const Value& document);

// readXML, or the "xml_content" object, written with `to`. Reading never
// fails; only writing can.
Status convertXML(const DataReader& from, DataInput& in, const DataWriter* to);

}  // namespace converter
