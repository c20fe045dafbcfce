// Decimal number texts as doubles, shared by the JSON and YAML readers.
#pragma once

#include <string_view>

namespace converter {

// The nearest double to a decimal literal: an optional sign, digits with an
// optional point (digits may be missing on one side of it) and an optional
// exponent. A value too small for a double reads as zero of its sign. False
// when the text is malformed or its value lies beyond the double range.
bool parseDecimalDouble(std::string_view text, double* out);

}  // namespace converter
