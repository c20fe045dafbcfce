// Placeholder until the document family lands in this build; delete with its arrival.
#include "converter/families.h"

namespace converter {

Status convertDocument(const std::string&, const std::string&, const std::string&, const std::string&) { return errorf("{} conversion is not available in this build", "document"); }

}  // namespace converter
