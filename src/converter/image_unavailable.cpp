// Placeholder until the image family lands in this build; delete with its arrival.
#include "converter/families.h"

namespace converter {

Status convertImage(const std::string&, const std::string&, const std::string&) { return errorf("{} conversion is not available in this build", "image"); }

}  // namespace converter
