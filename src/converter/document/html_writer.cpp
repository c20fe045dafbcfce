#include "converter/document/html_writer.h"

#include "converter/document/xhtml_body.h"
#include "text/xml_text.h"

namespace converter {

std::string modelHTML(const DocumentModel& doc, std::string_view title) {
  std::string page = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
  text::appendXMLText(page, title);
  page += "</title>\n</head>\n<body>\n";
  page += xhtmlBody(doc, true);
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace converter
