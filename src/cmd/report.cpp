/*
 * Builds the lines of the run report by joining strings, with jsonString doing the quoting for
 * each piece of text that comes from a run. Absent values become null, so a reader finds the same
 * keys on each file line apart from "inputs". The caller adds the line feeds.
 */
#include "cmd/report.h"

#include "text/utf8.h"

#include <fmt/format.h>

namespace cmd {

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '"') out += "\\\"";
      else if (c == '\\') out += "\\\\";
      else if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else if (c == '\t') out += "\\t";
      else if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04x}", c);
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t n = text::utf8SequenceLength(text.substr(i), &cp);
    if (n == 0) {
      out += fmt::format("\\udc{:02x}", c);  // a byte that is not UTF-8, kept as Python's surrogateescape keeps it
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  out += '"';
  return out;
}

std::string reportLine(const FileReport& file) {
  std::string line = "{\"input\": " + jsonString(file.input);
  line += ", \"output\": " + (file.output.empty() ? std::string("null") : jsonString(file.output));
  line += ", \"status\": " + jsonString(file.status);
  line += ", \"error\": " + (file.error.empty() ? std::string("null") : jsonString(file.error));
  line += ", \"kind\": " + (file.kind.empty() ? std::string("null") : jsonString(file.kind));
  // Zero is a real size and is written as 0; only a negative value means null.
  line += ", \"bytes_in\": " + (file.bytesIn < 0 ? std::string("null") : std::to_string(file.bytesIn));
  line += ", \"bytes_out\": " + (file.bytesOut < 0 ? std::string("null") : std::to_string(file.bytesOut));
  line += fmt::format(", \"seconds\": {:.3f}", file.seconds);
  line += ", \"warnings\": [";
  for (size_t i = 0; i < file.warnings.size(); ++i) line += (i ? ", " : "") + jsonString(file.warnings[i]);
  line += "]";
  if (!file.inputs.empty()) {
    line += ", \"inputs\": [";
    for (size_t i = 0; i < file.inputs.size(); ++i) line += (i ? ", " : "") + jsonString(file.inputs[i]);
    line += "]";
  }
  line += "}";
  return line;
}

std::string summaryReport(int listed, int converted, int failed, int skipped, int warned, double seconds) {
  // fmt reads a doubled brace as one literal brace, so the five closing braces after .3f end the
  // field and then both objects.
  return fmt::format(
      "{{\"summary\": {{\"listed\": {}, \"converted\": {}, \"failed\": {}, \"skipped\": {}, \"with_warnings\": {}, "
      "\"seconds\": {:.3f}}}}}",
      listed, converted, failed, skipped, warned, seconds);
}

}  // namespace cmd
