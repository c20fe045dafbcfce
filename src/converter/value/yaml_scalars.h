// What a plain YAML scalar means under the YAML 1.2 core schema (null,
// booleans, integers, floats; everything else is a string), and which texts a
// YAML writer must quote so that they read back as the same string.
#pragma once

#include <cstdint>
#include <string_view>

namespace converter {

struct PlainScalar {
  enum class Kind : uint8_t { String, Null, Boolean, Integer, Unsigned, Number };
  Kind kind = Kind::String;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsignedInteger = 0;
  double number = 0;
};

// Resolves a plain scalar: null (empty, ~, null, Null, NULL); true/True/TRUE,
// false/False/FALSE; decimal integers (above the signed 64-bit range as
// unsigned, beyond that as the nearest double), 0o octal, 0x hex; floats
// including .inf and .nan. Anything else, a float literal beyond the double
// range included, is a string.
PlainScalar resolvePlainScalar(std::string_view text);

// True when `text` written plain would read back as something other than the
// string itself, for this reader or the older YAML 1.1 rules still common
// elsewhere: the core-schema forms above, numbers with underscores, 0b
// binary, sexagesimal numbers such as 1:20, timestamps, the merge key "<<"
// and the empty string.
bool readsBackAsNonString(std::string_view text);

// y, n, yes, no, on, off in their usual spellings: booleans to YAML 1.1 readers.
bool isOldBoolean(std::string_view text);

}  // namespace converter
