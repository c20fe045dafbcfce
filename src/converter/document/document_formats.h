// The document formats as one table: for each source, the names it goes by
// and, for each target it converts to, the reader that takes it into one of
// the family's forms (its working text, Markdown or the document model)
// and the writer that takes that form to the target. convertDocument and
// every list of document pairs are read off this table.
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"
#include "converter/conversion/format_rows.h"
#include "converter/document/model.h"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace converter {

// What a reader gives and a writer takes.
enum class DocumentForm : uint8_t {
  kText,      // plain working text
  kMarkdown,  // Markdown text
  kModel,     // the document model
  kBytes,     // the source's bytes as they stand, in `text`
};

// A source as the readers see it: its path and its bytes, read whole.
struct DocumentSource {
  const std::string& path;
  std::string_view bytes;
};

// A source read into one form: `text` for the text forms and the bytes,
// `model` for the model (a text form may count the pictures it left out in
// model.images).
struct DocumentContent {
  std::string text;
  DocumentModel model;
};

struct DocumentReader {
  DocumentForm form;
  // Errors are the source's own ("extracting DOCX text: ...").
  Expected<DocumentContent> (*read)(const DocumentSource& source);
};

struct DocumentWriter {
  std::string_view target;
  DocumentForm form;
  // Writes `job.output`; `name` is the input's name, the title where the
  // content gives none. What the target cannot hold goes to job.warn.
  Status (*write)(const DocumentContent& content, std::string_view name, const Conversion& job);
  Needs needs;
  AcceptedSettings settings;
  // How many of the model's pictures it shows (the others are written as
  // their descriptions); null where it shows none.
  size_t (*picturesShown)(const DocumentModel& doc) = nullptr;
};

// How a source converts to one target.
struct DocumentRoute {
  const DocumentReader* reader;
  const DocumentWriter* writer;
};

struct DocumentFormat {
  // The extensions it answers to, in lower case.
  std::array<std::string_view, 2> names;
  // Its name in "unsupported target for NAME: TARGET".
  std::string_view refusalName;
  std::span<const DocumentRoute> routes;
  // Where not null, the reader that still runs for a target without a route,
  // so that a source it cannot read reports that before the refusal.
  const DocumentReader* readsBeforeRefusal = nullptr;
};

std::span<const DocumentFormat> documentFormats();
std::span<const DocumentWriter* const> documentWriters();

// The row of a lower-case extension, or null.
const DocumentFormat* documentFormatByName(std::string_view ext);
// The route of `format` to `target`, or null.
const DocumentRoute* documentRoute(const DocumentFormat& format, std::string_view target);

// How the fixed HTML pages of text open, declaring UTF-8.
inline constexpr std::string_view kPageHead = "<html><head><meta charset=\"utf-8\"></head><body>";

// kPageHead + "<pre>" + escapeHTML(text) + "</pre></body></html>".
std::string preformattedPage(std::string_view text);

}  // namespace converter
