// The document model of a DOCX document's body.
#pragma once

#include "base/error.h"
#include "converter/document/model.h"
#include "zip/archive.h"

namespace converter {

// Paragraph styles Title and Heading 1 to 9 as headings (by style name from
// word/styles.xml, else by style id), Quote styles as quotes, numbered
// paragraphs as list items (ordered unless word/numbering.xml gives the
// level a bullet), runs with bold, italic and strikethrough, tables,
// hyperlinks to external targets (word/_rels/document.xml.rels), page breaks;
// a drawing's picture (PNG, JPEG or GIF from the package, at most
// kMaxPictureBytes in all) as a picture with its description and shown
// size, any other picture as its description. A paragraph style or a list
// numbering the document does not define is read on with a warning. Errors: "word/document.xml not found in
// docx", the zip reader's errors and "parsing PART: CAUSE", among them
// "XML nested deeper than 1000 levels".
Expected<DocumentModel> docxModel(const zip::Archive& archive);

}  // namespace converter
