// Placeholder until the spreadsheet family lands in this build; delete with its arrival.
#include "converter/families.h"

namespace converter {

Status convertSpreadsheet(const std::string&, const std::string&, const std::string&, const std::string&) { return errorf("{} conversion is not available in this build", "spreadsheet"); }

}  // namespace converter
