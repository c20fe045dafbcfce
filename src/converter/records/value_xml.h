// XML output of a generic value, as elements: the XML reader's own
// convention turned around, so that an XML document read and written back
// keeps its elements, attributes and text.
#pragma once

#include "base/error.h"
#include "converter/value/value.h"

#include <string>

namespace converter {

// The XML declaration and one root element: the value's single member when
// it is an object of one member whose value is neither a list nor an
// attribute or text (the element named by its key), else "data" holding the
// value. Inside an element, an object's members become child elements named
// by their keys (made valid XML names), a list member one element of its
// name per item, a member "@name" with a scalar value an attribute (unless
// an earlier one took that name, then an element), "#text" with a scalar
// value the element's text; a list that is not a member's value holds its
// items as "item" elements; a scalar is the element's text (its default
// text form); null and empty objects and lists an empty element. Two-space
// indentation, a line feed at the end; text and attribute values escaped by
// the one XML escaper (text/xml_text.h), so the output is always well-formed.
// Written in one piece (0644).
Status writeXMLValue(const Value& v, const std::string& path);

}  // namespace converter
