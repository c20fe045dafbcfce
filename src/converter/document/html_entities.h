// Character references of HTML text ("&amp;", "&eacute;", "&#233;", "&#xE9;")
// decoded to UTF-8. The named references are those of HTML 4 plus "&apos;".
#pragma once

#include <string>
#include <string_view>

namespace converter {

// The character a named reference stands for (`name` without "&" and ";"), or 0.
char32_t namedReference(std::string_view name);

// `text` with every well-formed reference decoded: named ones need their ";",
// numeric ones may go without. A numeric reference to nothing valid (0, a
// surrogate, past U+10FFFF) gives U+FFFD; one in 0x80 to 0x9F gives the
// Windows-1252 character, as browsers read it. With `keepMarkup`, references
// that decode to "<", ">" or "&" stay as written. Anything else stays as it is.
std::string decodeReferences(std::string_view text, bool keepMarkup);

}  // namespace converter
