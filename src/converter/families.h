// The converter families that Convert dispatches to, one per category. Each
// reads its input, writes the output file and returns success or the error.
#pragma once

#include "base/error.h"

#include <string>

namespace converter {

Status convertData(const std::string& input, const std::string& output, const std::string& ext, const std::string& target);
Status convertDocument(const std::string& input, const std::string& output, const std::string& ext, const std::string& target);
Status convertImage(const std::string& input, const std::string& output, const std::string& target);
Status convertMedia(const std::string& input, const std::string& output, const std::string& target);
Status convertSpreadsheet(const std::string& input, const std::string& output, const std::string& ext, const std::string& target);
Status convertFont(const std::string& input, const std::string& output, const std::string& ext, const std::string& target);

}  // namespace converter
