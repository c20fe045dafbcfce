// Text for XML we write, the one escaper of every XML and markup writer.
// Its policy: every character outside XML 1.0's Char production (C0 controls
// other than tab, line feed and carriage return; U+FFFE and U+FFFF) and every
// byte that is not part of valid UTF-8 (lone surrogates included) becomes
// U+FFFD, never dropped, so the output is always well-formed and nothing is
// lost without a mark; everything else stays byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Appends `s` as XML character data: the replacements above, and "&", "<",
// ">" written as "&amp;", "&lt;", "&gt;".
void appendXMLText(std::string& out, std::string_view s);

// Appends `s` as XML character data that may also stand inside an attribute
// value in double quotes: as appendXMLText, and '"' written as "&quot;".
void appendXMLQuoted(std::string& out, std::string_view s);

// Appends `s` as a double-quoted attribute value: as appendXMLQuoted, and
// tab, line feed and carriage return written as "&#9;", "&#10;", "&#13;" so
// that attribute-value normalization keeps them.
void appendXMLAttribute(std::string& out, std::string_view s);

// Appends `s` with the replacements above only (for text that is already
// markup, such as escaped JSON).
void appendXMLChars(std::string& out, std::string_view s);

// appendXMLText (or, with `attribute`, appendXMLAttribute) into a new string.
std::string xmlEscaped(std::string_view s, bool attribute = false);

}  // namespace text
