// Element names for XML we write from outside text (table headers, object
// keys). validXMLName turns any text into a valid XML name so that a header
// can never open, close or break another element.
#pragma once

#include <string>
#include <string_view>

namespace converter {

// `name` unchanged when it is already a valid XML name without a colon;
// otherwise every character that may not stand in a name (and every byte
// that is not valid UTF-8, and the colon, which namespace-aware readers
// would take for a prefix) becomes "_", and an "_" goes in front when the
// first character may not begin a name. The empty name becomes "_".
std::string validXMLName(std::string_view name);

}  // namespace converter
