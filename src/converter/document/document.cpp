/*
 * Runs a document conversion from reading to writing, and describes the family's formats to its
 * callers. convertDocument finds the source format, then the route that pairs a reader with a
 * writer for the target, and passes what was read to the writer. Warnings are given only once the
 * writing has succeeded. The format queries use the same lookups, so they agree with what a
 * conversion finds.
 */
#include "converter/document/document.h"

#include "base/files.h"
#include "base/paths.h"
#include "converter/document/document_formats.h"

#include <fmt/format.h>

namespace converter {

Status convertDocument(const Conversion& job) {
  // Every source is read whole first, so an unreadable one fails alike
  // ("reading document: ...").
  auto content = files::readWholeFile(job.input);
  if (!content) return wrapError("reading document", std::move(content).error());
  const DocumentFormat* format = documentFormatByName(job.ext);
  if (!format) return kindError(ErrorKind::kUnsupported, "unsupported document source: {}", job.ext);
  const DocumentRoute* route = documentRoute(*format, job.target);
  if (!route) {
    // Some formats are read even though the target is refused, so that a broken file reports its
    // reading error first.
    if (format->readsBeforeRefusal) QV_TRY(format->readsBeforeRefusal->read(DocumentSource{job.input, *content}));
    return kindError(ErrorKind::kUnsupported, "unsupported target for {}: {}", format->refusalName, job.target);
  }
  auto read = route->reader->read(DocumentSource{job.input, *content});
  if (!read) return std::move(read).error();
  QV_TRY(route->writer->write(*read, paths::stemOf(job.input), job));
  for (const std::string& warning : read->model.warnings) job.warn(warning);
  if (const size_t n = raggedTables(read->model))
    job.warn(fmt::format("tables whose rows hold different numbers of cells: {} (each row kept as it stands)", n));
  const size_t shown = route->writer->picturesShown ? route->writer->picturesShown(read->model) : 0;
  // With 2 images, 3 pictures and 3 shown, 2 are dropped. The counts are unsigned, so `shown` must
  // not exceed the sum. A writer without picturesShown counts as showing none.
  const size_t dropped = read->model.images + read->model.pictures.size() - shown;
  if (dropped) job.warn(fmt::format("images dropped: {} kept only as their descriptions", dropped));
  if (const size_t lost = read->model.imagesLost) job.warn(fmt::format("images dropped: {} (the text read holds none)", lost));
  return {};
}

FamilyFormats documentFamilyFormats() {
  FamilyFormats formats;
  for (const DocumentFormat& f : documentFormats()) {
    std::vector<std::string_view> names;
    for (std::string_view name : f.names)
      if (!name.empty()) names.push_back(name);
    formats.readers.push_back(std::move(names));
  }
  for (const DocumentWriter* w : documentWriters()) formats.writers.push_back({w->target});
  formats.resolves = [](std::string_view ext, std::string_view target) {
    const DocumentFormat* format = documentFormatByName(ext);
    return format && documentRoute(*format, target);
  };
  // A setting is accepted only when the pair has a route and that route's writer lists it.
  formats.accepts = [](std::string_view ext, std::string_view target, std::string_view setting) {
    const DocumentFormat* format = documentFormatByName(ext);
    const DocumentRoute* route = format ? documentRoute(*format, target) : nullptr;
    if (!route) return false;
    for (std::string_view name : route->writer->settings)
      if (name == setting) return true;
    return false;
  };
  return formats;
}

}  // namespace converter
