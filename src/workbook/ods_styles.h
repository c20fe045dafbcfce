// OpenDocument data styles (<number:number-style>, <number:date-style> ...)
// and spreadsheet number-format codes, translated both ways where the
// translation is exact; anything else is General (the empty code).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace workbook {

// One data style as read: its kind (the element's local name), its pieces
// in order, and its conditional maps.
struct OdfDataStyle {
  struct Piece {
    std::string element;                           // "number", "text", "year", "currency-symbol" ...
    std::map<std::string, std::string> attributes;  // local names: "decimal-places", "style" ...
    std::string text;                              // of <number:text> and <number:currency-symbol>
  };
  struct Map {
    std::string condition;  // "value()>=0"
    std::string style;      // the style applied when it holds
  };
  std::string kind;  // "number-style", "percentage-style", "currency-style", "date-style", "time-style", "boolean-style", "text-style"
  std::map<std::string, std::string> attributes;
  std::vector<Piece> pieces;
  std::vector<Map> maps;
  bool red = false;  // shown in red (style:text-properties fo:color="#ff0000")
};

using OdfDataStyles = std::map<std::string, OdfDataStyle>;

// The format code of data style `name`, or "" when it has none or its
// translation would not be exact.
std::string formatCodeOf(const OdfDataStyles& styles, const std::string& name);

// The data style elements for the format code `code`, named `name` (and
// `name`P0, `name`P1 ... for the sections of a conditional code), or ""
// when the code is General or cannot be written exactly. `kind` is set to
// the value type its cells take: "float", "percentage", "date", "time".
std::string odfDataStyle(std::string_view code, const std::string& name, std::string& kind);

}  // namespace workbook
