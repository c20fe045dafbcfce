// Placeholder until the media family lands in this build; delete with its arrival.
#include "converter/families.h"

namespace converter {

Status convertMedia(const std::string&, const std::string&, const std::string&) { return errorf("{} conversion is not available in this build", "media"); }

}  // namespace converter
