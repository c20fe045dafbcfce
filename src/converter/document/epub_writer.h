// EPUB 3 written from the document model.
#pragma once

#include "base/error.h"
#include "converter/document/model.h"

#include <string>
#include <string_view>
#include <vector>

namespace converter {

// The chapters: the blocks split before each heading of the smallest level
// present (what precedes the first such heading is a chapter of its own);
// one chapter when there is no heading.
std::vector<std::vector<const Block*>> epubChapters(const DocumentModel& doc);

// Writes the document as an EPUB 3 file: "mimetype" stored first,
// META-INF/container.xml, EPUB/package.opf (a unique identifier derived from
// the content, the title, "dcterms:modified" of now), EPUB/nav.xhtml from the
// headings, EPUB/chapterN.xhtml and the pictures as EPUB/images/pictureN.EXT.
// Links keep only http, https and mailto targets. Errors are the zip writer's.
Status writeEpub(const DocumentModel& doc, std::string_view title, const std::string& output);

}  // namespace converter
