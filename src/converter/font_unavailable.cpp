// Placeholder until the font family lands in this build; delete with its arrival.
#include "converter/families.h"

namespace converter {

Status convertFont(const std::string&, const std::string&, const std::string&, const std::string&) { return errorf("{} conversion is not available in this build", "font"); }

}  // namespace converter
