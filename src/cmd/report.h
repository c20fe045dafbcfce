// The machine-readable run report of --json: one JSON object per file and a
// last summary object, one per line. Names keep every byte: valid UTF-8 is
// written as such (controls escaped), and each byte that is not part of
// valid UTF-8 becomes the escape \udcXX (XX its value, 80 to FF) - the lone
// low surrogates of Python's "surrogateescape", which json.loads keeps and
// os.fsencode turns back into the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cmd {

// What one file came to.
struct FileReport {
  std::string input;
  std::string output;      // empty when none was named
  std::string status;      // "converted", "failed" or "skipped"
  std::string error;       // empty unless failed or skipped
  std::string kind;        // the error's kind ("unsupported", "io" ...), empty without an error
  int64_t bytesIn = -1;    // -1: unknown
  int64_t bytesOut = -1;   // -1: nothing written
  double seconds = 0;
  std::vector<std::string> warnings;
  std::vector<std::string> inputs;  // the files joined into the output (--merge); none: not written
};

// `text` as a JSON string, quotes included, by the rules above.
std::string jsonString(std::string_view text);

// One line (no line feed) for a file.
std::string reportLine(const FileReport& file);

// The last line: {"summary": {"listed", "converted", "failed", "skipped", "with_warnings", "seconds"}}.
std::string summaryReport(int listed, int converted, int failed, int skipped, int warned, double seconds);

}  // namespace cmd
