/*
 * Turns a document model into a PPTX package: XML parts are built as strings and added one by one
 * to a zip archive. pptxSlides splits the blocks into slides that only point into the model, so
 * the model must outlive them. writePptx then adds the parts that list the slides, the fixed
 * master, layout and theme, and one part per slide from slideXml. Relationship ids tie the parts
 * together and are positional: rels numbers its entries from rId1 in list order, so that order
 * must agree with the ids written into the matching XML.
 */
#include "converter/document/pptx_writer.h"

#include "text/xml_text.h"
#include "zip/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace converter {

namespace {

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kNs =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr size_t kBlocksPerSlide = 12;

// Slide size 16:9 in EMU, and the placeholder frames.
constexpr long kWidth = 12192000, kHeight = 6858000;
// Both frames leave equal side margins: 838200 + 10515600 = 11353800, which is 838200 short of
// kWidth. The title ends at 365125 + 1325563 = 1690688, above the body's top edge at 1825625, so
// the two do not overlap.
constexpr std::string_view kTitleFrame = "<a:xfrm><a:off x=\"838200\" y=\"365125\"/><a:ext cx=\"10515600\" cy=\"1325563\"/></a:xfrm>";
constexpr std::string_view kBodyFrame = "<a:xfrm><a:off x=\"838200\" y=\"1825625\"/><a:ext cx=\"10515600\" cy=\"4351338\"/></a:xfrm>";

// The id is the position in the list plus one, so moving an entry changes the ids that other parts
// refer to. Entries from index externalFrom on are marked as external; the default lies beyond
// every index and marks none. The target is escaped since it may be a link from the document,
// while the type is inserted as it is.
std::string rels(const std::vector<std::pair<std::string, std::string>>& typeAndTarget, size_t externalFrom = SIZE_MAX) {
  std::string s(kXmlHead);
  s += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t i = 0; i < typeAndTarget.size(); ++i) {
    s += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}\" Target=\"", i + 1, typeAndTarget[i].first);
    text::appendXMLAttribute(s, typeAndTarget[i].second);
    s += i >= externalFrom ? "\" TargetMode=\"External\"/>" : "\"/>";
  }
  s += "</Relationships>";
  return s;
}

std::string theme() {
  std::string s(kXmlHead);
  s += "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Plain\"><a:themeElements>"
       "<a:clrScheme name=\"Plain\"><a:dk1><a:srgbClr val=\"000000\"/></a:dk1><a:lt1><a:srgbClr val=\"FFFFFF\"/></a:lt1>"
       "<a:dk2><a:srgbClr val=\"1F3864\"/></a:dk2><a:lt2><a:srgbClr val=\"E7E6E6\"/></a:lt2>"
       "<a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1><a:accent2><a:srgbClr val=\"ED7D31\"/></a:accent2>"
       "<a:accent3><a:srgbClr val=\"A5A5A5\"/></a:accent3><a:accent4><a:srgbClr val=\"FFC000\"/></a:accent4>"
       "<a:accent5><a:srgbClr val=\"5B9BD5\"/></a:accent5><a:accent6><a:srgbClr val=\"70AD47\"/></a:accent6>"
       "<a:hlink><a:srgbClr val=\"0563C1\"/></a:hlink><a:folHlink><a:srgbClr val=\"954F72\"/></a:folHlink></a:clrScheme>"
       "<a:fontScheme name=\"Plain\"><a:majorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:majorFont>"
       "<a:minorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:minorFont></a:fontScheme>"
       "<a:fmtScheme name=\"Plain\"><a:fillStyleLst>";
  // Each of the four style lists gets three entries because the DrawingML schema requires at least
  // three. phClr stands for the colour of the shape that uses the style.
  for (int i = 0; i < 3; ++i) s += "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
  s += "</a:fillStyleLst><a:lnStyleLst>";
  // Widths are in EMU, 12700 to the point: 0.5, 1 and 1.5 points.
  for (int w : {6350, 12700, 19050}) {
    s += fmt::format("<a:ln w=\"{}\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln>", w);
  }
  s += "</a:lnStyleLst><a:effectStyleLst>";
  for (int i = 0; i < 3; ++i) s += "<a:effectStyle><a:effectLst/></a:effectStyle>";
  s += "</a:effectStyleLst><a:bgFillStyleLst>";
  for (int i = 0; i < 3; ++i) s += "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
  s += "</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>";
  return s;
}

// Puts all its arguments in unescaped, so ph, frame and text must be finished XML and name must
// need no escaping. An empty frame leaves the shape without a position of its own, and it then
// inherits the one of the placeholder it is based on.
std::string placeholder(int id, std::string_view name, std::string_view ph, std::string_view frame, std::string_view text) {
  return fmt::format(
      "<p:sp><p:nvSpPr><p:cNvPr id=\"{}\" name=\"{}\"/><p:cNvSpPr><a:spLocks noGrp=\"1\"/></p:cNvSpPr><p:nvPr>{}</p:nvPr>"
      "</p:nvSpPr><p:spPr>{}</p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>{}</p:txBody></p:sp>",
      id, name, ph, frame, text);
}

// The root of the shape tree takes id 1, which is why the placeholders are numbered from 2.
constexpr std::string_view kGroupHead =
    "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
    "<p:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/><a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"0\" cy=\"0\"/></a:xfrm></p:grpSpPr>";

// The layout list refers to rId1, so the layout has to be the first entry of the master's
// relationships in writePptx. The layout id 2147483649 must also differ from the master id
// 2147483648 in the presentation part, as both share one range of ids.
std::string master() {
  std::string s(kXmlHead);
  s += fmt::format("<p:sldMaster {}><p:cSld><p:bg><p:bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></p:bgRef></p:bg><p:spTree>", kNs);
  s += kGroupHead;
  s += placeholder(2, "Title Placeholder 1", "<p:ph type=\"title\"/>", kTitleFrame, "<a:p><a:endParaRPr lang=\"en-US\"/></a:p>");
  s += placeholder(3, "Text Placeholder 2", "<p:ph type=\"body\" idx=\"1\"/>", kBodyFrame, "<a:p><a:endParaRPr lang=\"en-US\"/></a:p>");
  s += "</p:spTree></p:cSld>"
       "<p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" accent2=\"accent2\" accent3=\"accent3\" "
       "accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\" folHlink=\"folHlink\"/>"
       "<p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/></p:sldLayoutIdLst>"
       "<p:txStyles><p:titleStyle><a:lvl1pPr><a:defRPr sz=\"4000\"><a:solidFill><a:schemeClr val=\"tx1\"/></a:solidFill>"
       "<a:latin typeface=\"+mj-lt\"/></a:defRPr></a:lvl1pPr></p:titleStyle><p:bodyStyle>";
  // One style for each of the nine list levels of DrawingML. The negative indent hangs the bullet
  // to the left of the text: level 1 has its text at 228600 and its bullet at 0, level 3 its text
  // at 228600 + 914400 = 1143000 and its bullet at 914400. Font sizes are in hundredths of a
  // point, so 2400 is 24 points.
  for (int l = 1; l <= 9; ++l) {
    s += fmt::format(
        "<a:lvl{0}pPr marL=\"{1}\" indent=\"-228600\"><a:buFont typeface=\"Arial\"/><a:buChar char=\"\xE2\x80\xA2\"/>"
        "<a:defRPr sz=\"{2}\"><a:solidFill><a:schemeClr val=\"tx1\"/></a:solidFill><a:latin typeface=\"+mn-lt\"/></a:defRPr></a:lvl{0}pPr>",
        l, 228600 + 457200 * (l - 1), l == 1 ? 2400 : 2000);
  }
  s += "</p:bodyStyle><p:otherStyle/></p:txStyles></p:sldMaster>";
  return s;
}

// Passes empty frames, so both placeholders take their positions from the master. The body is
// matched by idx 1, which the master and the slides use as well.
std::string layout() {
  std::string s(kXmlHead);
  s += fmt::format("<p:sldLayout {} type=\"obj\" preserve=\"1\"><p:cSld name=\"Title and Content\"><p:spTree>", kNs);
  s += kGroupHead;
  s += placeholder(2, "Title 1", "<p:ph type=\"title\"/>", "", "<a:p><a:endParaRPr lang=\"en-US\"/></a:p>");
  s += placeholder(3, "Content Placeholder 2", "<p:ph idx=\"1\"/>", "", "<a:p><a:endParaRPr lang=\"en-US\"/></a:p>");
  s += "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>";
  return s;
}

// Writes the paragraphs of one slide and collects the link targets they use. The list of targets
// belongs to the caller and must outlive this object; the caller turns it into the slide's
// relationships afterwards.
class SlideText {
 public:
  explicit SlideText(std::vector<std::string>& links) : links_(links) {}

  // Numbering wins over a bullet, and with neither the paragraph is plain. The level counts from 0
  // and is clamped to 0..8, the values DrawingML allows. bold applies to the whole paragraph on
  // top of what each run asks for.
  std::string paragraph(const Runs& runs, int level, bool bullet, bool bold = false, bool numbered = false) {
    std::string s = "<a:p>";
    if (numbered) {
      s += fmt::format("<a:pPr lvl=\"{}\"><a:buAutoNum type=\"arabicPeriod\"/></a:pPr>", std::clamp(level, 0, 8));
    } else if (bullet) {
      // No bullet is named here because the master's style for the level supplies it.
      s += fmt::format("<a:pPr lvl=\"{}\"/>", std::clamp(level, 0, 8));
    } else {
      // The body style of the master has a bullet and a hanging indent, so a plain paragraph must
      // switch off both.
      s += "<a:pPr marL=\"0\" indent=\"0\"><a:buNone/></a:pPr>";
    }
    for (const Run& r : runs) {
      // A break is an element of its own between runs; the run's text and formatting are not used.
      if (r.lineBreak) {
        s += "<a:br><a:rPr lang=\"en-US\"/></a:br>";
        continue;
      }
      s += "<a:r><a:rPr lang=\"en-US\"";
      if (r.bold || bold) s += " b=\"1\"";
      if (r.italic) s += " i=\"1\"";
      if (r.strike) s += " strike=\"sngStrike\"";
      s += " dirty=\"0\"";
      // A target starting with '#' points inside the document and has no external address to
      // relate to, so its text is written without a link.
      const bool link = !r.link.empty() && !r.link.starts_with('#');
      // Font and link are child elements, so the tag stays open for them. The schema fixes their
      // order: the font comes before the link.
      if (r.code || link) {
        s += ">";
        if (r.code) s += "<a:latin typeface=\"Courier New\"/>";
        if (link) s += fmt::format("<a:hlinkClick r:id=\"rId{}\"/>", linkId(r.link));
        s += "</a:rPr>";
      } else {
        s += "/>";
      }
      s += "<a:t>";
      text::appendXMLText(s, r.text);
      s += "</a:t></a:r>";
    }
    s += "<a:endParaRPr lang=\"en-US\" dirty=\"0\"/></a:p>";
    return s;
  }

 private:
  // Gives each distinct target one id, however often the slide uses it. Targets A, B, A yield ids
  // 2, 3, 2 and the list {A, B}. The size is read before the push, so the target at index k has id
  // k + 2.
  size_t linkId(const std::string& target) {
    auto [it, added] = ids_.try_emplace(target, links_.size() + 2);  // rId1 is the layout
    if (added) links_.push_back(target);
    return it->second;
  }
  std::vector<std::string>& links_;
  std::map<std::string, size_t> ids_;
};

// Splits text at line breaks into text runs with a break run between them, since a newline inside
// a text element would not break the line. "a\n\nb" gives "a", break, empty, break, "b"; empty
// text gives a single empty run.
Runs textRuns(std::string_view text) {
  Runs runs;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    if (!runs.empty()) {
      Run br;
      br.lineBreak = true;
      runs.push_back(br);
    }
    Run r;
    r.text = std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    runs.push_back(std::move(r));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return runs;
}

// Fills links as a side effect, so the caller can write the relationships only after this returns.
// Body and title share one SlideText, so a target used in both has one id.
std::string slideXml(const Slide& slide, std::vector<std::string>& links) {
  SlideText text(links);
  std::string body;
  for (const Block* b : slide.body) {
    switch (b->kind) {
      // Depth counts from 1 and the paragraph level from 0: depth 3 becomes level 2, and a depth
      // of 0 is treated like 1.
      case BlockKind::ListItem: body += text.paragraph(b->runs, std::max(b->depth, 1) - 1, true, false, b->ordered); break;
      // Headings that are not slide titles land in the body and stand out only by being bold.
      case BlockKind::Heading: body += text.paragraph(b->runs, 0, false, true); break;
      case BlockKind::CodeBlock: {
        // The block's runs are joined and split again at newlines, so every source line becomes a
        // line of one paragraph, in the code font.
        Runs runs = textRuns(runsText(b->runs));
        for (Run& r : runs) r.code = true;
        body += text.paragraph(runs, 0, false);
        break;
      }
      case BlockKind::Table:
        // A table becomes one plain paragraph per row with tabs between the cells. The runs are
        // copied whole, so formatting and links inside cells survive.
        for (const auto& row : b->rows) {
          Runs line;
          for (size_t c = 0; c < row.size(); ++c) {
            if (c > 0) line.push_back(Run{"\t"});
            line.insert(line.end(), row[c].begin(), row[c].end());
          }
          body += text.paragraph(line, 0, false);
        }
        break;
      case BlockKind::ThematicBreak:
      case BlockKind::PageBreak: break;
      default: body += text.paragraph(b->runs, 0, false); break;
    }
  }
  // A text body must hold at least one paragraph. None was written if the slide has no blocks or
  // nothing but breaks.
  if (body.empty()) body = "<a:p><a:endParaRPr lang=\"en-US\" dirty=\"0\"/></a:p>";
  std::string s(kXmlHead);
  s += fmt::format("<p:sld {}><p:cSld><p:spTree>", kNs);
  s += kGroupHead;
  const std::string title = slide.title ? text.paragraph(slide.title->runs, 0, false)
                                        : std::string("<a:p><a:endParaRPr lang=\"en-US\" dirty=\"0\"/></a:p>");
  s += placeholder(2, "Title 1", "<p:ph type=\"title\"/>", kTitleFrame, title);
  s += placeholder(3, "Content Placeholder 2", "<p:ph idx=\"1\"/>", kBodyFrame, body);
  s += "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>";
  return s;
}

std::string coreXml(std::string_view title) {
  std::string s(kXmlHead);
  s += "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>";
  text::appendXMLText(s, title);
  s += "</dc:title></cp:coreProperties>";
  return s;
}

}  // namespace

// The first pass finds the title level and whether there are thematic breaks, which decides the
// way of splitting; the second fills the slides. With headings at levels 2, 3 and 2 the title
// level is 2, so there are two slides and the level 3 heading goes into the body of the first.
std::vector<Slide> pptxSlides(const DocumentModel& doc) {
  int level = 0;
  bool breaks = false;
  for (const Block& b : doc.blocks) {
    if (b.kind == BlockKind::Heading && (level == 0 || b.level < level)) level = b.level;
    if (b.kind == BlockKind::ThematicBreak) breaks = true;
  }
  std::vector<Slide> slides(1);
  for (const Block& b : doc.blocks) {
    // Adding a slide may move the vector's storage and leave this reference dangling, so the code
    // below calls back() again after it.
    Slide& last = slides.back();
    const bool started = last.title || !last.body.empty();
    if (level != 0) {
      if (b.kind == BlockKind::Heading && b.level == level) {
        // A slide that is still untouched is reused, so a document that opens with a title heading
        // gets no blank slide before it.
        if (started) slides.emplace_back();
        slides.back().title = &b;
        continue;
      }
    } else if (breaks) {
      // The break itself is not stored. Breaks at the start or in a row open no further slides, as
      // the current one is still empty.
      if (b.kind == BlockKind::ThematicBreak) {
        if (started) slides.emplace_back();
        continue;
      }
    } else if (last.body.size() == kBlocksPerSlide) {
      slides.emplace_back();
    }
    slides.back().body.push_back(&b);
  }
  return slides;
}

// The strings that list the slides are finished before the output is created; after that the first
// failing step ends the function with its error.
Status writePptx(const DocumentModel& doc, std::string_view title, const std::string& output) {
  const std::vector<Slide> slides = pptxSlides(doc);
  constexpr std::string_view kOfficeRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

  std::string types(kXmlHead);
  types += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/ppt/presentation.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/>"
           "<Override PartName=\"/ppt/slideMasters/slideMaster1.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml\"/>"
           "<Override PartName=\"/ppt/slideLayouts/slideLayout1.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml\"/>"
           "<Override PartName=\"/ppt/theme/theme1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>"
           "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>";
  // Without an entry of its own a slide would fall under the default for "xml" and not be
  // recognised as a slide.
  for (size_t i = 0; i < slides.size(); ++i) {
    types += fmt::format("<Override PartName=\"/ppt/slides/slide{}.xml\" "
                         "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slide+xml\"/>",
                         i + 1);
  }
  types += "</Types>";

  std::string presentation(kXmlHead);
  presentation += fmt::format("<p:presentation {} saveSubsetFonts=\"1\"><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/>"
                              "</p:sldMasterIdLst><p:sldIdLst>",
                              kNs);
  // The order is fixed: the master must be rId1, as named in the presentation part, and the theme
  // takes rId2, so slides start at rId3.
  std::vector<std::pair<std::string, std::string>> presentationRels = {
      {std::string(kOfficeRel) + "slideMaster", "slideMasters/slideMaster1.xml"},
      {std::string(kOfficeRel) + "theme", "theme/theme1.xml"}};
  for (size_t i = 0; i < slides.size(); ++i) {
    // Slide ids must be 256 or higher by the standard. The first slide gets id 256, rId3 and the
    // file slide1.xml; the relationship is added in the same pass to keep both lists in step.
    presentation += fmt::format("<p:sldId id=\"{}\" r:id=\"rId{}\"/>", 256 + i, i + 3);
    presentationRels.emplace_back(std::string(kOfficeRel) + "slide", fmt::format("slides/slide{}.xml", i + 1));
  }
  presentation += fmt::format("</p:sldIdLst><p:sldSz cx=\"{}\" cy=\"{}\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>",
                              kWidth, kHeight);

  auto zip = zip::Writer::create(output);
  if (!zip) return std::move(zip).error();
  QV_TRY(zip->add("[Content_Types].xml", std::move(types)));
  QV_TRY(zip->add("_rels/.rels", rels({{std::string(kOfficeRel) + "officeDocument", "ppt/presentation.xml"},
                                       {"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
                                        "docProps/core.xml"}})));
  QV_TRY(zip->add("docProps/core.xml", coreXml(title)));
  QV_TRY(zip->add("ppt/presentation.xml", std::move(presentation)));
  QV_TRY(zip->add("ppt/_rels/presentation.xml.rels", rels(presentationRels)));
  QV_TRY(zip->add("ppt/slideMasters/slideMaster1.xml", master()));
  // Targets are relative to the folder of the part that owns them, hence the "../".
  QV_TRY(zip->add("ppt/slideMasters/_rels/slideMaster1.xml.rels",
                  rels({{std::string(kOfficeRel) + "slideLayout", "../slideLayouts/slideLayout1.xml"},
                        {std::string(kOfficeRel) + "theme", "../theme/theme1.xml"}})));
  QV_TRY(zip->add("ppt/slideLayouts/slideLayout1.xml", layout()));
  QV_TRY(zip->add("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                  rels({{std::string(kOfficeRel) + "slideMaster", "../slideMasters/slideMaster1.xml"}})));
  QV_TRY(zip->add("ppt/theme/theme1.xml", theme()));
  for (size_t i = 0; i < slides.size(); ++i) {
    // Relationship ids are local to a part, so every slide starts with an empty list.
    std::vector<std::string> links;
    std::string xml = slideXml(slides[i], links);
    std::vector<std::pair<std::string, std::string>> slideRels = {
        {std::string(kOfficeRel) + "slideLayout", "../slideLayouts/slideLayout1.xml"}};
    // Appended in list order behind the layout: the link at index k becomes entry k + 1 and thus
    // rId k + 2, the id linkId gave out.
    for (const std::string& link : links) slideRels.emplace_back(std::string(kOfficeRel) + "hyperlink", link);
    QV_TRY(zip->add(fmt::format("ppt/slides/slide{}.xml", i + 1), std::move(xml)));
    // The 1 keeps the layout at index 0 internal and marks all links after it as external.
    QV_TRY(zip->add(fmt::format("ppt/slides/_rels/slide{}.xml.rels", i + 1), rels(slideRels, 1)));
  }
  // Finishing the archive can fail too, so its status is the result.
  return zip->close();
}

}  // namespace converter
