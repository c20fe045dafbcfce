// Font conversion between TTF, OTF, WOFF and WOFF2 through a Python
// interpreter with the fontTools package: a fixed script in a temporary file
// gets the two paths as its arguments and answers "OK" or "ERROR: ...".
#pragma once

#include "base/error.h"

#include <string>
#include <utility>

namespace converter {

// What one run of the interpreter gave.
struct PythonRun {
  std::string output;  // combined output, surrounding white space trimmed
  Status status;       // absent when the interpreter ended with status 0
};

// Runs `interpreter` (looked up on the search path) with the script and the two paths as its arguments.
PythonRun runPython(const std::string& interpreter, const std::string& script, const std::string& input,
                    const std::string& output);

// Writes the conversion script and runs it with "python3", then "python";
// the first run that ends with status 0 and says something wins.
Status fontConvertViaFFmpeg(const std::string& input, const std::string& output);

}  // namespace converter
