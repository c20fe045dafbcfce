// HTML written from the document model.
#pragma once

#include "converter/document/model.h"

#include <string>
#include <string_view>

namespace converter {

// An HTML5 page declaring UTF-8: the title in the head, the body as
// xhtmlBody writes it, header rows of tables in thead, pictures inside the
// page as data: URIs.
std::string modelHTML(const DocumentModel& doc, std::string_view title);

}  // namespace converter
