#include "converter/document/html_writer.h"

#include "converter/document/xhtml_body.h"
#include "text/base64.h"
#include "text/xml_text.h"

namespace converter {

std::string modelHTML(const DocumentModel& doc, std::string_view title) {
  std::string page = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
  text::appendXMLText(page, title);
  page += "</title>\n</head>\n<body>\n";
  // Pictures go inside the page as data: URIs, so the one file holds them.
  PagePictures pictures{.pictures = doc.pictures, .sources = {}};
  for (const Picture& p : doc.pictures) {
    std::string& uri = pictures.sources.emplace_back("data:");
    uri += p.mediaType;
    uri += ";base64,";
    text::appendBase64(uri, p.bytes);
  }
  page += xhtmlBody(doc, true, &pictures);
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace converter
