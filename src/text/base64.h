// Base64 (RFC 4648, the standard alphabet, padded with "="), as data: URIs
// carry bytes.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Appends the Base64 form of `bytes`: four characters for every three bytes,
// the last group padded with "=".
void appendBase64(std::string& out, std::string_view bytes);

}  // namespace text
