// Font conversion between TTF, OTF, WOFF and WOFF2 through a Python
// interpreter with the fontTools package. A fixed script, written into a
// private temporary folder (mode 0700, removed afterwards), gets the two paths
// as its arguments and answers "OK" or "ERROR: ..."; the interpreter runs
// isolated (-I), so nothing beside the script, in the working directory, in
// the user's site folder or in PYTHON* variables is ever imported.
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"
#include "converter/conversion/format_rows.h"
#include "process/process.h"

#include <optional>
#include <string>
#include <utility>

namespace converter {

// Converts the font `job.input` (its kind from `job.ext`) to `job.target` at `job.output`.
Status convertFont(const Conversion& job);

// The family's format table (ttf, otf, woff, woff2) as the catalogue check sees it.
FamilyFormats fontFamilyFormats();

// What one run of the interpreter gave.
struct PythonRun {
  std::string output;  // its standard output (the script's answer), surrounding white space trimmed
  Status status;       // absent when the interpreter ended with status 0
  bool timedOut = false;     // ended at the time bound
  bool outOfMemory = false;  // failed the way a refused allocation fails
  std::string messages;      // its standard error, then its standard output, for error messages
};

// Runs `interpreter` isolated (-I) with the script and the two paths as its arguments.
// With `bounds`, the interpreter runs within that time and memory.
PythonRun runPython(const std::string& interpreter, const std::string& script, const std::string& input,
                    const std::string& output, const std::optional<process::Bounds>& bounds = std::nullopt);

// The interpreter that runs the font script: the first of "python3" and
// "python" on the search path whose isolated `import fontTools` succeeds,
// else the fallback interpreter (/usr/bin/python3) when its import succeeds.
// Fails with the "requires Python + fonttools" message when none has it.
// The answer is remembered per search path.
Expected<std::string> fontPython();

// The interpreter tried after the search path. Tests point it elsewhere.
void setFallbackFontPython(std::string path);

// Writes the conversion script into a private folder and runs it with
// fontPython(). The font is written to the private folder first and reaches
// `output` only when the conversion succeeded. A font fontTools cannot read
// fails with "reading font: " and fontTools' reason.
// No ffmpeg is involved: the name is the one this step has always had.
Status fontConvertViaFFmpeg(const std::string& input, const std::string& output);

}  // namespace converter
