// Base64 (RFC 4648, the standard alphabet, padded with "="), as data: URIs
// carry bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text {

// Appends the Base64 form of `bytes`: four characters for every three bytes,
// the last group padded with "=".
void appendBase64(std::string& out, std::string_view bytes);

// The bytes of Base64 text (the standard alphabet; white space is passed
// over, the "=" padding may be left out), or none when it holds any other
// character or a group that cannot end where it does.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace text
