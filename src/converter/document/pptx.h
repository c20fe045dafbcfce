// The text of a PPTX presentation.
#pragma once

#include "base/error.h"
#include "converter/document/model.h"
#include "zip/archive.h"

#include <string>

namespace converter {

// At most this many slides are read, and slides and notes of at most this
// many bytes in all (each counted every time it is named, before it is read).
inline constexpr size_t kMaxSlides = 10000;
inline constexpr uint64_t kMaxSlideBytes = uint64_t{256} << 20;

// The slides in presentation order (ppt/presentation.xml's slide list
// through its relationships): each paragraph of each shape on a line of its
// own (empty paragraphs left out), then, when the slide has speaker notes, a
// line "Notes:" and the paragraphs of the notes' body placeholder; a blank
// line between slides; a line feed at the end. Errors: "opening pptx:
// CAUSE", "ppt/presentation.xml not found in pptx", "parsing PART: CAUSE",
// "PPTX of more than 10000 slides", "too large: the slides name more than
// 268435456 bytes of parts", "slide ID has no relationship", "slide
// ID points outside the package", "slide ID: PATH not found in pptx", and the
// zip reader's errors.
Expected<std::string> extractPptxText(const std::string& path);
Expected<std::string> pptxArchiveText(const zip::Archive& archive);

// The document model of the same slides: each slide's title placeholder as
// a first-level heading, the body placeholders' paragraphs as list items at
// their level (paragraphs where a:buNone says so), other text as
// paragraphs, a:tbl tables as tables, runs with bold, italic, strikethrough
// and external hyperlinks; a page break between slides; the speaker notes
// after a paragraph "Notes:". Errors are those of extractPptxText.
Expected<DocumentModel> readPptxModel(const std::string& path);
Expected<DocumentModel> pptxArchiveModel(const zip::Archive& archive);

}  // namespace converter
