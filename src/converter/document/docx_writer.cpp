/*
 * Writes a document model as a DOCX package. The body is generated first, because doing so
 * collects the link targets and counts the ordered lists, and the relationship and numbering parts
 * are then built from those results. The parts refer to each other by fixed conventions that must
 * be changed together: style ids, relationship ids rId1 and rId2 for styles and numbering, rId3
 * onwards for links, rPic1 onwards for pictures, and numId 1 for bullets with 2 onwards for
 * ordered lists. Text and attribute values from the model are escaped as they are appended, while
 * markup fragments are passed through raw.
 */
#include "converter/document/docx_writer.h"

#include "text/xml_text.h"
#include "zip/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <span>

namespace converter {

namespace {

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The picture extensions here must cover those that writeDocx gives to media entries. The XML
// parts of the document need an Override each, since the default for "xml" is only the generic
// type; relationship parts are covered by their own extension.
constexpr std::string_view kContentTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Default Extension=\"png\" ContentType=\"image/png\"/>"
    "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>"
    "<Default Extension=\"gif\" ContentType=\"image/gif\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "<Override PartName=\"/word/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
    "<Override PartName=\"/word/numbering.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
    "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
    "</Types>";

// Targets here are relative to the package root. A consumer finds the main part through the
// officeDocument relationship, not by its file name.
constexpr std::string_view kPackageRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
    "Target=\"docProps/core.xml\"/>"
    "</Relationships>";

constexpr std::string_view kW = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// The ids defined here are those that docxDocumentXml and BodyWriter::run refer to, so renaming
// one means changing both places. Font sizes are in half-points and spacing in twentieths of a
// point: 22 is 11 points and an after of 160 is 8 points.
std::string stylesXml() {
  std::string s(kXmlHead);
  s += fmt::format("<w:styles {}>", kW);
  s += "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" w:eastAsia=\"Calibri\" "
       "w:cs=\"Calibri\"/><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/><w:lang w:val=\"en-US\"/></w:rPr></w:rPrDefault>"
       "<w:pPrDefault><w:pPr><w:spacing w:after=\"160\" w:line=\"259\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault>"
       "</w:docDefaults>";
  s += "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:qFormat/></w:style>";
  s += "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\"><w:name w:val=\"Default Paragraph Font\"/>"
       "<w:uiPriority w:val=\"1\"/><w:semiHidden/></w:style>";
  s += "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/><w:basedOn w:val=\"Normal\"/>"
       "<w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:spacing w:after=\"240\"/></w:pPr>"
       "<w:rPr><w:sz w:val=\"56\"/><w:szCs w:val=\"56\"/></w:rPr></w:style>";
  // Half-points by level less one: Heading1 takes 32, which is 16 points, and from Heading5 on the
  // size equals the body text, leaving bold and colour to mark them.
  static constexpr int kSizes[9] = {32, 28, 26, 24, 22, 22, 22, 22, 22};
  for (int level = 1; level <= 9; ++level) {
    // The name "heading N" is what docxModel recognises when it reads the file back. The outline
    // level counts from zero, so Heading1 gets 0 and Heading9 gets 8.
    s += fmt::format(
        "<w:style w:type=\"paragraph\" w:styleId=\"Heading{0}\"><w:name w:val=\"heading {0}\"/><w:basedOn w:val=\"Normal\"/>"
        "<w:next w:val=\"Normal\"/><w:uiPriority w:val=\"9\"/><w:qFormat/><w:pPr><w:keepNext/><w:keepLines/>"
        "<w:spacing w:before=\"240\" w:after=\"80\"/><w:outlineLvl w:val=\"{1}\"/></w:pPr>"
        "<w:rPr><w:b/><w:bCs/><w:color w:val=\"1F3864\"/><w:sz w:val=\"{2}\"/><w:szCs w:val=\"{2}\"/></w:rPr></w:style>",
        level, level - 1, kSizes[level - 1]);
  }
  s += "<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\"><w:name w:val=\"List Paragraph\"/><w:basedOn w:val=\"Normal\"/>"
       "<w:uiPriority w:val=\"34\"/><w:qFormat/><w:pPr><w:spacing w:after=\"40\"/><w:contextualSpacing/></w:pPr></w:style>";
  // The indents are half an inch on each side. Quote blocks in the body set their own indent,
  // which overrides this one to show nesting.
  s += "<w:style w:type=\"paragraph\" w:styleId=\"Quote\"><w:name w:val=\"Quote\"/><w:basedOn w:val=\"Normal\"/>"
       "<w:next w:val=\"Normal\"/><w:uiPriority w:val=\"29\"/><w:qFormat/><w:pPr><w:ind w:left=\"720\" w:right=\"720\"/></w:pPr>"
       "<w:rPr><w:i/><w:iCs/><w:color w:val=\"404040\"/></w:rPr></w:style>";
  // No space after and single line spacing (240), in place of the document defaults of 160 and
  // 259, keep code lines close together.
  s += "<w:style w:type=\"paragraph\" w:styleId=\"SourceCode\"><w:name w:val=\"Source Code\"/><w:basedOn w:val=\"Normal\"/>"
       "<w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F2F2F2\"/></w:pPr>"
       "<w:rPr><w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\" w:cs=\"Courier New\"/><w:sz w:val=\"20\"/></w:rPr></w:style>";
  s += "<w:style w:type=\"character\" w:styleId=\"VerbatimChar\"><w:name w:val=\"Verbatim Char\"/>"
       "<w:rPr><w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\" w:cs=\"Courier New\"/><w:sz w:val=\"20\"/></w:rPr></w:style>";
  s += "<w:style w:type=\"character\" w:styleId=\"Hyperlink\"><w:name w:val=\"Hyperlink\"/><w:uiPriority w:val=\"99\"/>"
       "<w:rPr><w:color w:val=\"0563C1\"/><w:u w:val=\"single\"/></w:rPr></w:style>";
  s += "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\"><w:name w:val=\"Normal Table\"/><w:semiHidden/>"
       "<w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/><w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/>"
       "<w:left w:w=\"108\" w:type=\"dxa\"/><w:bottom w:w=\"0\" w:type=\"dxa\"/><w:right w:w=\"108\" w:type=\"dxa\"/>"
       "</w:tblCellMar></w:tblPr></w:style>";
  // The zero spacing after removes the default 160 from paragraphs in cells, which would otherwise
  // pad every row.
  s += "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/><w:basedOn w:val=\"TableNormal\"/>"
       "<w:pPr><w:spacing w:after=\"0\"/></w:pPr><w:tblPr><w:tblBorders>"
       "<w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:left w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
       "<w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:right w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
       "<w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:insideV w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
       "</w:tblBorders></w:tblPr></w:style>";
  s += "</w:styles>";
  return s;
}

// numId 1: bullets; numId 2 onwards: one per ordered list, each from 1.
std::string numberingXml(int orderedLists) {
  static constexpr std::string_view kBullets[3] = {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA"};
  std::string s(kXmlHead);
  s += fmt::format("<w:numbering {}>", kW);
  s += "<w:abstractNum w:abstractNumId=\"0\"><w:multiLevelType w:val=\"hybridMultilevel\"/>";
  for (int l = 0; l < 9; ++l) {
    // The three bullets repeat, so levels 0, 3 and 6 share one. Text is indented by 720 per level
    // with the label hanging 360 to its left: at level 0 the text starts at 720 and the bullet at
    // 360.
    s += fmt::format(
        "<w:lvl w:ilvl=\"{0}\"><w:start w:val=\"1\"/><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"{1}\"/>"
        "<w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"{2}\" w:hanging=\"360\"/></w:pPr></w:lvl>",
        l, kBullets[l % 3], 720 * (l + 1));
  }
  s += "</w:abstractNum><w:abstractNum w:abstractNumId=\"1\"><w:multiLevelType w:val=\"hybridMultilevel\"/>";
  for (int l = 0; l < 9; ++l) {
    // The label pattern counts levels from one, so ilvl 2 gets "%3." and shows only its own
    // number, as in "4.", without the numbers of the levels above.
    s += fmt::format(
        "<w:lvl w:ilvl=\"{0}\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%{1}.\"/>"
        "<w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"{2}\" w:hanging=\"360\"/></w:pPr></w:lvl>",
        l, l + 1, 720 * (l + 1));
  }
  // The schema wants every abstractNum before the first num, so the definitions of both kinds are
  // finished by here.
  s += "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>";
  for (int n = 0; n < orderedLists; ++n) {
    // Two ordered lists give numId 2 and 3, the same values that docxDocumentXml handed out from
    // nextNumId.
    s += fmt::format("<w:num w:numId=\"{}\"><w:abstractNumId w:val=\"1\"/>", n + 2);
    for (int l = 0; l < 9; ++l) {
      // All ordered lists share abstract definition 1, and without these overrides a later list
      // would carry on counting from the one before. Each level needs its own override.
      s += fmt::format("<w:lvlOverride w:ilvl=\"{}\"><w:startOverride w:val=\"1\"/></w:lvlOverride>", l);
    }
    s += "</w:num>";
  }
  s += "</w:numbering>";
  return s;
}

// Builds the relationships that the ids in the body point to. The position in each list determines
// the id, so both must be in the order used while the body was written.
std::string documentRels(const std::vector<std::string>& links, std::span<const Picture> pictures) {
  std::string s(kXmlHead);
  s += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
       "Target=\"styles.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering\" "
       "Target=\"numbering.xml\"/>";
  for (size_t i = 0; i < links.size(); ++i) {
    // links[0] becomes rId3, after the two fixed ids above; BodyWriter::linkId adds the same 3.
    // The target is appended outside the format call so that it can be escaped straight into the
    // string.
    s += fmt::format(
        "<Relationship Id=\"rId{}\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
        "Target=\"",
        i + 3);
    text::appendXMLAttribute(s, links[i]);
    // Without the External mode the target would be taken for a part inside the package.
    s += "\" TargetMode=\"External\"/>";
  }
  for (size_t i = 0; i < pictures.size(); ++i)
    s += fmt::format("<Relationship Id=\"rPic{0}\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                     "relationships/image\" Target=\"media/picture{0}.{1}\"/>",
                     i + 1, pictures[i].extension);
  s += "</Relationships>";
  return s;
}

// An empty title still gives a valid part with an empty dc:title element.
std::string coreXml(std::string_view title) {
  std::string s(kXmlHead);
  s += "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:title>";
  text::appendXMLText(s, title);
  s += "</dc:title></cp:coreProperties>";
  return s;
}

// Appends paragraphs and runs to a string that the caller also writes to directly, so calls must
// come in document order. The link ids and the drawing counter last as long as the object, which
// is why one instance serves the whole document. The string, the link list and the pictures are
// held by reference and must outlive it.
class BodyWriter {
 public:
  BodyWriter(std::string& out, std::vector<std::string>& links, std::span<const Picture> pictures)
      : out_(out), links_(links), pictures_(pictures) {}

  void runs(const Runs& runs) {
    for (size_t i = 0; i < runs.size();) {
      // The reference stays valid while i moves on in the loop below, as the runs are not
      // modified.
      const std::string& link = runs[i].link;
      if (link.empty()) {
        run(runs[i++], false);
        continue;
      }
      // A target such as "#intro" is a place in this document: it is written as the anchor "intro"
      // and needs no relationship. docxModel puts the "#" back when reading.
      if (link.starts_with('#')) {
        out_ += "<w:hyperlink w:anchor=\"";
        text::appendXMLAttribute(out_, std::string_view(link).substr(1));
        out_ += "\">";
      } else {
        out_ += fmt::format("<w:hyperlink r:id=\"rId{}\">", linkId(link));
      }
      // Neighbouring runs with the same target share one hyperlink element, so a link that is
      // partly bold stays a single link. The first run always matches, so the outer loop moves on.
      for (; i < runs.size() && runs[i].link == link; ++i) run(runs[i], true);
      out_ += "</w:hyperlink>";
    }
  }

  // The properties are raw markup and are not escaped, so callers must pass well-formed elements
  // in schema order. pPr has to come before the runs.
  void paragraph(std::string_view properties, const Runs& r) {
    out_ += "<w:p>";
    if (!properties.empty()) {
      out_ += "<w:pPr>";
      out_ += properties;
      out_ += "</w:pPr>";
    }
    runs(r);
    out_ += "</w:p>";
  }

 private:
  size_t linkId(const std::string& target) {
    // The size is taken before the push, so the first target gets 3 and lands at index 0, as
    // documentRels expects. A target seen before returns its earlier id and adds no relationship.
    auto [it, added] = ids_.try_emplace(target, links_.size() + 3);
    if (added) links_.push_back(target);
    return it->second;
  }

  // A picture inline, at its shown size (else 96 pixels to the inch), at most the text's width and height.
  void picture(const Run& r, const Picture& p, int id) {
    // The limits are the text area of the page set up in docxDocumentXml: 12240 less two margins
    // of 1440 is 9360 twentieths of a point, or 468 points, and the height gives 648 likewise.
    constexpr double kEmuPerPoint = 12700, kMaxWidth = 468, kMaxHeight = 648;  // 6.5 x 9 inches
    double w = p.width, h = p.height;
    // Without a usable shown size, 96 pixels make 72 points, hence the factor 0.75. If the pixel
    // size can't be found either, the picture is shown one inch square.
    if (w <= 0 || h <= 0) {
      const auto pixels = picturePixels(p);
      w = pixels ? pixels->first * 0.75 : 72;
      h = pixels ? pixels->second * 0.75 : 72;
    }
    // The 1.0 means pictures are shrunk but never enlarged, and one factor for both sides keeps
    // the proportions. A picture of 936 by 500 points gets 0.5 and becomes 468 by 250.
    const double fit = std::min({1.0, kMaxWidth / w, kMaxHeight / h});
    // At least one EMU on each side, so that rounding a tiny or very narrow picture can't give a
    // zero extent.
    const long cx = std::max(1L, std::lround(w * fit * kEmuPerPoint)), cy = std::max(1L, std::lround(h * fit * kEmuPerPoint));
    // Escaped once up front, because the description appears twice in the markup below.
    std::string descr;
    text::appendXMLAttribute(descr, r.text);
    // The drawing id grows with each use, so a picture shown twice still has distinct ids, while
    // the blip refers to the shared picture by its index plus one. The prefixes wp and r are
    // declared on the document element; a and pic are declared here.
    out_ += fmt::format(
        "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"{0}\" cy=\"{1}\"/>"
        "<wp:docPr id=\"{2}\" name=\"Picture {2}\" descr=\"{3}\"/>"
        "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
        "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
        "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
        "<pic:nvPicPr><pic:cNvPr id=\"{2}\" name=\"picture{4}.{5}\" descr=\"{3}\"/><pic:cNvPicPr/></pic:nvPicPr>"
        "<pic:blipFill><a:blip r:embed=\"rPic{4}\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
        "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"{0}\" cy=\"{1}\"/></a:xfrm>"
        "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>"
        "</wp:inline></w:drawing></w:r>",
        cx, cy, ++drawings_, descr, id + 1, p.extension);
  }

  void run(const Run& r, bool link) {
    // An index that is negative or beyond the pictures falls through, and the run is written as
    // ordinary text.
    if (r.picture >= 0 && static_cast<size_t>(r.picture) < pictures_.size()) {
      picture(r, pictures_[r.picture], r.picture);
      return;
    }
    out_ += "<w:r>";
    if (r.bold || r.italic || r.strike || r.code || link) {
      out_ += "<w:rPr>";
      // A run takes one character style, so inside a link Hyperlink wins over VerbatimChar. The
      // style must be the first child of rPr, with the toggles after it in schema order.
      if (link) {
        out_ += "<w:rStyle w:val=\"Hyperlink\"/>";
      } else if (r.code) {
        out_ += "<w:rStyle w:val=\"VerbatimChar\"/>";
      }
      if (r.bold) out_ += "<w:b/><w:bCs/>";
      if (r.italic) out_ += "<w:i/><w:iCs/>";
      if (r.strike) out_ += "<w:strike/>";
      out_ += "</w:rPr>";
    }
    // A line break run is only the break; any text it carries is not written.
    if (r.lineBreak) {
      out_ += "<w:br/></w:r>";
      return;
    }
    std::string_view text = r.text;
    // Tabs and newlines have elements of their own in WordprocessingML, so the text is cut at
    // each: "a\tb" becomes a text element, a tab and another text element. Empty pieces, as
    // between two tabs, write no text element.
    for (;;) {
      const size_t tab = text.find_first_of("\t\n");
      const std::string_view piece = text.substr(0, tab);
      if (!piece.empty()) {
        // Without xml:space, leading and trailing blanks may be dropped, which would join words
        // across neighbouring runs.
        out_ += "<w:t xml:space=\"preserve\">";
        text::appendXMLText(out_, piece);
        out_ += "</w:t>";
      }
      if (tab == std::string_view::npos) break;
      out_ += text[tab] == '\t' ? "<w:tab/>" : "<w:br/>";
      text.remove_prefix(tab + 1);
    }
    out_ += "</w:r>";
  }

  std::string& out_;
  std::vector<std::string>& links_;
  std::span<const Picture> pictures_;
  int drawings_ = 0;
  std::map<std::string, size_t> ids_;
};

}  // namespace

// Produces the main part and, as side results, what the other parts need: new link targets are
// appended to links, and orderedLists is set at the end to the number of numIds used from 2 on.
// Pass those to documentRels and numberingXml, or the ids in the body point nowhere.
std::string docxDocumentXml(const DocumentModel& doc, std::vector<std::string>& links, int& orderedLists) {
  std::string out(kXmlHead);
  out.reserve(4096);
  out += fmt::format("<w:document {} xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                     "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"><w:body>",
                     kW);
  BodyWriter w(out, links, doc.pictures);
  // Each list (a run of list items) numbers its ordered levels from 1: one
  // numId per run of list items that holds ordered items.
  int nextNumId = 2;
  // Zero means that the current list has no ordered numId yet.
  int listNumId = 0;
  bool inList = false;
  bool topOrdered = false;
  for (const Block& b : doc.blocks) {
    if (b.kind != BlockKind::ListItem) inList = false;
    switch (b.kind) {
      case BlockKind::Heading:
        // Only Heading1 to Heading9 are defined, so a level of 0 becomes 1 and a level of 12
        // becomes 9.
        w.paragraph(fmt::format("<w:pStyle w:val=\"Heading{}\"/>", std::clamp(b.level, 1, 9)), b.runs);
        break;
      case BlockKind::Paragraph: w.paragraph({}, b.runs); break;
      case BlockKind::ListItem: {
        // A list that starts anew at the top, or an ordered one after a
        // bulleted one, numbers from 1 again.
        const bool top = b.depth <= 1;
        // Ordered items around a nested bullet keep counting, because topOrdered changes only at
        // the top. With a top-level bullet between them, the second ordered item starts over under
        // a new numId.
        if (!inList || (top && b.ordered && !topOrdered)) listNumId = 0;
        inList = true;
        if (top) topOrdered = b.ordered;
        int numId = 1;
        if (b.ordered) {
          // Assigned at the first ordered item, so a list with bullets only uses numId 1 and takes
          // no number from the sequence.
          if (listNumId == 0) listNumId = nextNumId++;
          numId = listNumId;
        }
        // ilvl counts from zero and nine levels are defined, so depth 1 becomes 0 and anything
        // deeper than 9 stays at 8.
        w.paragraph(fmt::format("<w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"{}\"/><w:numId w:val=\"{}\"/></w:numPr>",
                                std::clamp(b.depth, 1, 9) - 1, numId),
                    b.runs);
        break;
      }
      case BlockKind::Quote:
        // The indent set on the paragraph overrides that of the Quote style: depth 1 gives 720 on
        // the left and depth 2 gives 1440, while the right side stays at 720.
        w.paragraph(fmt::format("<w:pStyle w:val=\"Quote\"/><w:ind w:left=\"{0}\" w:right=\"720\"/>", 720 * std::clamp(b.depth, 1, 20)),
                    b.runs);
        break;
      case BlockKind::CodeBlock: w.paragraph("<w:pStyle w:val=\"SourceCode\"/>", b.runs); break;
      case BlockKind::ThematicBreak:
        // A rule is drawn as the bottom border of an empty paragraph.
        out += "<w:p><w:pPr><w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"1\" w:color=\"auto\"/></w:pBdr></w:pPr></w:p>";
        break;
      case BlockKind::PageBreak: out += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>"; break;
      case BlockKind::Table: {
        size_t columns = 0;
        // The widest row sets the column count, and shorter rows are filled up below.
        for (const auto& row : b.rows) columns = std::max(columns, row.size());
        out += "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid>";
        // The text width of 9360 is shared equally, so four columns get 2340 each. With no columns
        // the loop does not run, and so nothing is divided by zero.
        for (size_t c = 0; c < columns; ++c) out += fmt::format("<w:gridCol w:w=\"{}\"/>", 9360 / columns);
        out += "</w:tblGrid>";
        static const Runs kEmpty;
        for (const auto& row : b.rows) {
          out += "<w:tr>";
          for (size_t c = 0; c < columns; ++c) {
            out += "<w:tc>";
            // A table cell must hold at least one paragraph, so a missing cell still gets an empty
            // one.
            w.paragraph({}, c < row.size() ? row[c] : kEmpty);
            out += "</w:tc>";
          }
          out += "</w:tr>";
        }
        out += "</w:tbl>";
        break;
      }
    }
  }
  // The section properties must be the last child of the body. The page is 8.5 by 11 inches with
  // margins of one inch; changing them means changing the 9360 above and the limits in
  // BodyWriter::picture too.
  out += "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" "
         "w:left=\"1440\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
  orderedLists = nextNumId - 2;
  return out;
}

Status writeDocx(const DocumentModel& doc, std::string_view title, const std::string& output) {
  std::vector<std::string> links;
  int orderedLists = 0;
  // Has to run before the relationships and the numbering are written, as it fills links and
  // orderedLists.
  std::string body = docxDocumentXml(doc, links, orderedLists);
  auto zip = zip::Writer::create(output);
  if (!zip) return std::move(zip).error();
  QV_TRY(zip->add("[Content_Types].xml", std::string(kXmlHead) + std::string(kContentTypes)));
  QV_TRY(zip->add("_rels/.rels", std::string(kXmlHead) + std::string(kPackageRels)));
  QV_TRY(zip->add("word/document.xml", std::move(body)));
  QV_TRY(zip->add("word/_rels/document.xml.rels", documentRels(links, doc.pictures)));
  QV_TRY(zip->add("word/styles.xml", stylesXml()));
  QV_TRY(zip->add("word/numbering.xml", numberingXml(orderedLists)));
  QV_TRY(zip->add("docProps/core.xml", coreXml(title)));
  for (size_t i = 0; i < doc.pictures.size(); ++i)
    QV_TRY(zip->add(fmt::format("word/media/picture{}.{}", i + 1, doc.pictures[i].extension), doc.pictures[i].bytes,
                    zip::Method::Stored));
  // The result of closing is passed on, so a failure at this last step reaches the caller too.
  return zip->close();
}

}  // namespace converter
