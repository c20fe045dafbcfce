// DOCX (WordprocessingML) written from the document model.
#pragma once

#include "base/error.h"
#include "converter/document/model.h"

#include <string>
#include <string_view>
#include <vector>

namespace converter {

// The main part's XML (word/document.xml) for the document; hyperlink
// targets are appended to `links` in the order of their relationship ids
// (rId3 onwards) and `orderedLists` is set to the number of lists that
// number their items (numIds 2 onwards).
std::string docxDocumentXml(const DocumentModel& doc, std::vector<std::string>& links, int& orderedLists);

// Writes the document as a DOCX file: content types, relationships,
// word/document.xml, word/styles.xml (Normal, Title, Heading 1 to 9, List
// Paragraph, Quote, Source Code, Hyperlink, a bordered table style),
// word/numbering.xml (one bullet and one decimal scheme, each ordered list
// numbered from 1), docProps/core.xml with `title` and the pictures as
// word/media/pictureN.EXT, each drawn inline at its shown size (else 96
// pixels to the inch) within 6.5 by 9 inches, its description as the
// drawing's. Errors are the zip writer's.
Status writeDocx(const DocumentModel& doc, std::string_view title, const std::string& output);

}  // namespace converter
