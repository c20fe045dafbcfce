// Text sources as UTF-8: byte-order marks read and removed, UTF-16 and UTF-32
// converted, and an HTML page's declared character set honoured.
#pragma once

#include <string>
#include <string_view>

namespace converter {

// The text of a txt or md source as UTF-8. A UTF-8 byte-order mark is
// removed; UTF-16 (LE or BE) and UTF-32 (LE or BE), recognised by their
// byte-order marks, are converted, with U+FFFD for each unpaired surrogate,
// value past U+10FFFF or trailing partial unit. Anything else is returned
// byte for byte (invalid UTF-8 included).
std::string decodeText(std::string_view bytes);

// The same for an HTML source; without a byte-order mark, a charset declared
// by a <meta> element (charset="X", or content="...; charset=X") within the
// first 1024 bytes and other than UTF-8 is converted through iconv, with
// U+FFFD for each byte that does not decode. An unknown charset leaves the
// bytes as they are.
std::string decodeHTML(std::string_view bytes);

// The charset a <meta> element declares within the first 1024 bytes, lower
// case; empty when none does.
std::string declaredCharset(std::string_view html);

}  // namespace converter
