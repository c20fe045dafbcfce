// Placeholder until the data family lands in this build; delete with its arrival.
#include "converter/families.h"

namespace converter {

Status convertData(const std::string&, const std::string&, const std::string&, const std::string&) { return errorf("{} conversion is not available in this build", "data"); }

}  // namespace converter
