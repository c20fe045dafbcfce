/*
 * Lays records out as aligned plain text in two passes: appendTextTable first measures the header
 * and each record to find the column widths, then fetches every record again and hands padded
 * lines to a sink. The records must therefore yield the same text both times. writeTextTable
 * supplies a sink that writes to a file.
 */
#include "converter/spreadsheet/text_table.h"

#include "base/files.h"
#include "text/unicode.h"
#include "text/utf8.h"

#include <vector>

namespace converter {

namespace {

bool isBreak(char c) { return c == '\n' || c == '\r' || c == '\t'; }

// Appends `field` with breaks as spaces, then `pad` spaces.
void appendField(std::string& line, std::string_view field, size_t pad) {
  for (char c : field) line += isBreak(c) ? ' ' : c;
  line.append(pad, ' ');
}

}  // namespace

size_t textTableWidth(std::string_view text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // Control characters other than breaks, and DEL, add no width.
      width += c >= 0x20 && c != 0x7F ? 1 : isBreak(static_cast<char>(c)) ? 1 : 0;
      ++i;
      continue;
    }
    // The loop has no step of its own here and relies on decodeUtf8 to advance i.
    const char32_t cp = text::decodeUtf8(text, i);
    // Clamping at zero keeps a negative width from turning into a huge size_t.
    width += static_cast<size_t>(std::max(0, text::charWidth(cp)));
  }
  return width;
}

Status appendTextTable(Records& records, const std::function<Status(std::string_view line)>& sink) {
  const size_t columns = records.header().size();
  std::vector<size_t> widths(columns, 0);
  // Shared by all fieldText calls, so each returned view is used up before the next call.
  std::string scratch;
  for (size_t c = 0; c < columns; ++c) widths[c] = textTableWidth(records.header()[c]);
  for (size_t r = 0; r < records.size(); ++r) {
    auto rec = records.record(r);
    for (size_t c = 0; c < columns; ++c) widths[c] = std::max(widths[c], textTableWidth(fieldText(rec[c], scratch)));
  }

  std::string line;
  auto writeLine = [&](auto fieldAt) -> Status {
    line.clear();
    for (size_t c = 0; c < columns; ++c) {
      const std::string_view field = fieldAt(c);
      const bool last = c + 1 == columns;
      // The subtraction cannot wrap, since widths[c] is the maximum over these same fields. With a
      // widest cell of 5, a field of width 2 gets 5 - 2 + 2 = 5 spaces.
      appendField(line, field, last ? 0 : widths[c] - textTableWidth(field) + 2);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Added after the trim, so a record of empty cells becomes a bare line feed.
    line += '\n';
    return sink(line);
  };
  QV_TRY(writeLine([&](size_t c) { return records.header()[c]; }));
  for (size_t r = 0; r < records.size(); ++r) {
    auto rec = records.record(r);
    QV_TRY(writeLine([&](size_t c) { return fieldText(rec[c], scratch); }));
  }
  return {};
}

Status writeTextTable(Records& records, const std::string& path) {
  auto writer = files::StreamWriter::create(path, 1 << 16);
  if (!writer) return std::move(writer).error();
  Status status = appendTextTable(records, [&](std::string_view line) { return writer->write(line); });
  Status closed = writer->close();
  // The file is closed even after a failed write, but the earlier failure is the one reported.
  if (!status) return status;
  return closed;
}

}  // namespace converter
