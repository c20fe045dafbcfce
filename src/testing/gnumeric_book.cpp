/*
 * Builds a gnumeric XML document in memory and has outside programs turn it into real spreadsheet
 * files. The document writer's text goes to a temporary file beside the output, which ssconvert
 * reads and converts. The LibreOffice step is separate and works on a file already on disk, so it
 * can follow the first. Both report a failed run as an error that carries the program's messages.
 */
#include "testing/gnumeric_book.h"

#include "base/files.h"
#include "process/process.h"
#include "testing/xlsx_builder.h"

#include <fmt/format.h>

namespace testing_support {

std::string gnumericDocument(const std::vector<BookSheet>& sheets) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gnm:Workbook xmlns:gnm=\"http://www.gnumeric.org/v10.dtd\">\n"
      "<gnm:SheetNameIndex>";
  for (const BookSheet& s : sheets) out += "<gnm:SheetName>" + xmlEscape(s.name) + "</gnm:SheetName>";
  out += "</gnm:SheetNameIndex>\n<gnm:Sheets>\n";
  for (const BookSheet& s : sheets) {
    out += "<gnm:Sheet><gnm:Name>" + xmlEscape(s.name) + "</gnm:Name>\n<gnm:Styles>\n";
    for (const BookCell& c : s.cells) {
      if (c.format.empty()) continue;
      // Start and end are the same cell, so each format gets a region of its own: column 2, row 0
      // gives startCol and endCol 2, startRow and endRow 0.
      out += fmt::format("<gnm:StyleRegion startCol=\"{0}\" startRow=\"{1}\" endCol=\"{0}\" endRow=\"{1}\"><gnm:Style Format=\"{2}\"/></gnm:StyleRegion>\n",
                         c.column, c.row, xmlEscape(c.format));
    }
    out += "</gnm:Styles>\n<gnm:Cells>\n";
    // Indexed by BookCell::Kind, so the order must match that enum: kBoolean is 1 and gives 20,
    // kString is 4 and gives 60. The formula entry only keeps the positions aligned.
    static const int kValueTypes[] = {0, 20, 40, 50, 60};
    for (const BookCell& c : s.cells) {
      out += fmt::format("<gnm:Cell Row=\"{}\" Col=\"{}\"", c.row, c.column);
      if (c.kind != BookCell::kFormula) out += fmt::format(" ValueType=\"{}\"", kValueTypes[c.kind]);
      out += ">" + xmlEscape(c.content) + "</gnm:Cell>\n";
    }
    out += "</gnm:Cells></gnm:Sheet>\n";
  }
  out += "</gnm:Sheets>\n</gnm:Workbook>\n";
  return out;
}

Status writeWithSsconvert(const std::vector<BookSheet>& sheets, const std::string& output, const std::string& exporter) {
  const std::string source = output + ".gnumeric";
  QV_TRY(files::writeWholeFile(source, gnumericDocument(sheets)));
  process::Command command{"ssconvert", {}};
  if (!exporter.empty()) command.args = {"-T", exporter};
  command.args.push_back(source);
  command.args.push_back(output);
  process::Result result = process::run(command);
  // Removed before the result is looked at, so a failed conversion leaves no source behind either.
  std::remove(source.c_str());
  if (!result.status) return wrapError("ssconvert: " + result.messages(), std::move(result.status).error());
  // A run that ends well may still have produced no file, so the output itself is checked.
  if (!files::exists(output)) return Error("ssconvert wrote nothing: " + result.messages());
  return {};
}

Status convertWithLibreOffice(const std::string& input, const std::string& format, const std::string& outDir) {
  // A profile of its own, so a running LibreOffice of someone else is never reused.
  process::Command command{"soffice",
                           {"-env:UserInstallation=file://" + outDir + "/.lo-profile", "--headless", "--convert-to", format,
                            "--outdir", outDir, input}};
  process::Result result = process::run(command);
  if (!result.status) return wrapError("soffice: " + result.messages(), std::move(result.status).error());
  return {};
}

}  // namespace testing_support
