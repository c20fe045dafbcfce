// PPTX (PresentationML) written from the document model.
#pragma once

#include "base/error.h"
#include "converter/document/model.h"

#include <string>
#include <string_view>
#include <vector>

namespace converter {

struct Slide {
  const Block* title = nullptr;  // the heading, if the slide has one
  std::vector<const Block*> body;
};

// One slide per heading of the smallest level present (what precedes the
// first one is a slide of its own); without headings one per thematic
// break; without either one per 12 blocks. Always at least one slide.
std::vector<Slide> pptxSlides(const DocumentModel& doc);

// Writes the document as a 16:9 PPTX: each slide has the heading as its
// title and the other blocks as body paragraphs, list items at their bullet
// level. Errors are the zip writer's.
Status writePptx(const DocumentModel& doc, std::string_view title, const std::string& output);

}  // namespace converter
