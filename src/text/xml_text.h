// Text for XML we write: every character outside XML 1.0's Char production
// (C0 controls other than tab, line feed and carriage return; U+FFFE and
// U+FFFF) and every byte that is not part of valid UTF-8 (lone surrogates
// included) becomes U+FFFD, so the output is always well-formed.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Appends `s` as XML character data: the replacements above, and "&", "<",
// ">" written as "&amp;", "&lt;", "&gt;".
void appendXMLText(std::string& out, std::string_view s);

// Appends `s` with the replacements above only (for text that is already
// markup, such as escaped JSON).
void appendXMLChars(std::string& out, std::string_view s);

}  // namespace text
