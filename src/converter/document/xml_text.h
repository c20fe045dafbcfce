// Text made safe for the XML the document writers produce.
#pragma once

#include <string>
#include <string_view>

namespace converter {

// Appends `text` escaped for XML content ("&", "<", ">") or, with
// `attribute`, for a double-quoted attribute value (also '"' and line ends).
// Bytes that are not UTF-8 become U+FFFD; characters XML 1.0 does not allow
// (controls other than tab, line feed and carriage return; U+FFFE, U+FFFF)
// are dropped.
void appendXml(std::string& out, std::string_view text, bool attribute = false);

std::string xmlEscaped(std::string_view text, bool attribute = false);

}  // namespace converter
