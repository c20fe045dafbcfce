// Every document pair converts one report (two headings, a bulleted list, a
// table in four scripts, bold, italic, a link and literal Markdown
// characters) and the output, read back by a reader of its own format
// (lxml for HTML and EPUB chapters, python3-docx for DOCX, epubcheck,
// pdftotext and pdfinfo for PDF), holds what its target can hold of what
// the source's reader keeps. One checker run reads every output.
#include "base/files.h"
#include "catalogue/catalogue.h"
#include "converter/document/document.h"
#include "process/process.h"
#include "testing/pdf_tools.h"
#include "testing/scratch.h"
#include "testing/zip_writer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

namespace {

using testing_support::readFile;
using testing_support::ScratchDir;

// kPlain, kRTF and reportDeck restate this report in their own formats, so one set of expectations
// serves them all. The asterisks around "not emphasis" are escaped: a reader must give them as
// plain characters and a Markdown writer must escape them again, or the phrase would come out
// italic.
const std::string kReport =
    "# Quarterly Report\n\n"
    "Intro with **bold**, *italic* and a [link](https://example.com/report?id=1). Literal \\*not emphasis\\* stays.\n\n"
    "- apples\n- pears\n- plums\n\n"
    "## Figures\n\n"
    "| City | Country | Population |\n|---|---|---|\n"
    "| Z\xC3\xBCrich | Schweiz | 421878 |\n"
    "| \xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1 | \xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 | 643452 |\n"
    "| \xE6\x9D\xB1\xE4\xBA\xAC | \xE6\x97\xA5\xE6\x9C\xAC | 13960000 |\n"
    "| \xD8\xA7\xD9\x84\xD9\x82\xD8\xA7\xD9\x87\xD8\xB1\xD8\xA9 | \xD9\x85\xD8\xB5\xD8\xB1 | 9540000 |\n";

// The table's rows as the checker prints them.
const std::vector<std::string> kRows = {
    "City|Country|Population",
    "Z\xC3\xBCrich|Schweiz|421878",
    "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1|\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1|643452",
    "\xE6\x9D\xB1\xE4\xBA\xAC|\xE6\x97\xA5\xE6\x9C\xAC|13960000",
    "\xD8\xA7\xD9\x84\xD9\x82\xD8\xA7\xD9\x87\xD8\xB1\xD8\xA9|\xD9\x85\xD8\xB5\xD8\xB1|9540000",
};

// Holds only the header and the first data row of the table, and no link address. That is enough
// for kWords, and sourceHolds asks neither structure nor rows of a txt source. The asterisks stand
// unescaped because plain text has no markup; a Markdown output has to add the escapes.
const std::string kPlain =
    "Quarterly Report\n\nIntro with bold, italic and a link. Literal *not emphasis* stays.\n\n"
    "- apples\n- pears\n- plums\n\nFigures\n\n"
    "City\tCountry\tPopulation\nZ\xC3\xBCrich\tSchweiz\t421878\n";

// An RTF report as word processors write one: a style sheet with a heading
// style, bold and italic groups, a HYPERLINK field, bullet paragraphs with a
// hanging indent, and a table.
const std::string kRTF =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}"
    "{\\stylesheet{\\s0 Normal;}{\\s1\\outlinelevel0 heading 1;}{\\s2\\outlinelevel1 heading 2;}}"
    "{\\pard\\s1\\outlinelevel0 Quarterly Report\\par}"
    "{\\pard Intro with {\\b bold}, {\\i italic} and a "
    "{\\field{\\*\\fldinst{HYPERLINK \"https://example.com/report?id=1\"}}{\\fldrslt{link}}}. "
    "Literal *not emphasis* stays.\\par}"
    "{\\pard\\fi-360\\li720 \\bullet\\tab apples\\par}"
    "{\\pard\\fi-360\\li720 \\bullet\\tab pears\\par}"
    "{\\pard\\fi-360\\li720 \\bullet\\tab plums\\par}"
    "{\\pard\\s2\\outlinelevel1 Figures\\par}"
    "\\trowd\\cellx2000\\cellx4000\\cellx6000 City\\cell Country\\cell Population\\cell\\row"
    "\\trowd\\cellx2000\\cellx4000\\cellx6000 Z\\u252?rich\\cell Schweiz\\cell 421878\\cell\\row"
    "\\trowd\\cellx2000\\cellx4000\\cellx6000 \\u913?\\u952?\\u942?\\u957?\\u945?\\cell "
    "\\u917?\\u955?\\u955?\\u940?\\u948?\\u945?\\cell 643452\\cell\\row"
    "\\trowd\\cellx2000\\cellx4000\\cellx6000 \\u26481?\\u20140?\\cell \\u26085?\\u26412?\\cell 13960000\\cell\\row"
    "\\trowd\\cellx2000\\cellx4000\\cellx6000 \\u1575?\\u1604?\\u1602?\\u1575?\\u1607?\\u1585?\\u1577?\\cell "
    "\\u1605?\\u1589?\\u1585?\\cell 9540000\\cell\\row"
    "}";

// The report as a presentation: a title and body placeholder on each slide,
// the table in a graphic frame, the link through the slide's relationships.
std::string reportDeck() {
  const std::string ns =
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
  const std::string relNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // Wraps paragraphs in a text shape whose placeholder string decides its role: type title makes
  // it the slide's title, while idx 1 is the body, whose paragraphs are expected as list items.
  auto shape = [](const std::string& placeholder, const std::string& paragraphs) {
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>" + placeholder +
           "</p:nvPr></p:nvSpPr><p:txBody>" + paragraphs + "</p:txBody></p:sp>";
  };
  // props goes in before the text and may be empty, which gives a run without formatting. Neither
  // argument is escaped, so both must already be valid XML.
  auto run = [](const std::string& text, const std::string& props = "") { return "<a:r>" + props + "<a:t>" + text + "</a:t></a:r>"; };
  auto slide = [&](const std::string& shapes) {
    return "<p:sld " + ns + "><p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld></p:sld>";
  };
  std::string table = "<p:graphicFrame><a:graphic><a:graphicData><a:tbl>";
  for (const std::string& row : kRows) {
    table += "<a:tr>";
    // Cuts a row at its bars. For "City|Country|Population", 23 characters long, start is 0, 5 and
    // 13 and bar is 4, 12 and 23; the last bar is the row's end, so start becomes 24 and the loop
    // stops. The comparison is <= so that a row ending in a bar would still give its empty last
    // cell.
    for (size_t start = 0; start <= row.size();) {
      size_t bar = row.find('|', start);
      if (bar == std::string::npos) bar = row.size();
      table += "<a:tc><a:txBody><a:p>" + run(row.substr(start, bar - start)) + "</a:p></a:txBody></a:tc>";
      start = bar + 1;
    }
    table += "</a:tr>";
  }
  table += "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
  // buNone takes this paragraph out of the body's bullets; apples, pears and plums follow in the
  // same placeholder without that mark and are expected as list items. The spaces stand inside the
  // runs because nothing is put between one run and the next.
  const std::string intro = "<a:p><a:pPr><a:buNone/></a:pPr>" + run("Intro with ") + run("bold", "<a:rPr b=\"1\"/>") +
                            run(", ") + run("italic", "<a:rPr i=\"1\"/>") + run(" and a ") +
                            run("link", "<a:rPr><a:hlinkClick r:id=\"rId9\"/></a:rPr>") +
                            run(". Literal *not emphasis* stays.") + "</a:p>";
  auto rels = [](const std::string& body) {
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + body + "</Relationships>";
  };
  // Ids tie the parts together: rId2 and rId3 lead from the slide list through
  // presentation.xml.rels to the two slides, and rId9 in the intro leads through slide1.xml.rels
  // to the web address. Ids belong to one part, so a link on the second slide would need a rels
  // file of its own. Figures is that slide's title, which is why sourceHolds expects it at level
  // one.
  return testing_support::makeZip({
      {"ppt/presentation.xml", "<p:presentation " + ns +
                                   "><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId2\"/><p:sldId id=\"257\" r:id=\"rId3\"/>"
                                   "</p:sldIdLst></p:presentation>"},
      {"ppt/_rels/presentation.xml.rels",
       rels("<Relationship Id=\"rId2\" Type=\"" + relNs + "slide\" Target=\"slides/slide1.xml\"/>"
            "<Relationship Id=\"rId3\" Type=\"" + relNs + "slide\" Target=\"slides/slide2.xml\"/>")},
      {"ppt/slides/slide1.xml",
       slide(shape("<p:ph type=\"title\"/>", "<a:p>" + run("Quarterly Report") + "</a:p>") +
             shape("<p:ph idx=\"1\"/>", intro + "<a:p>" + run("apples") + "</a:p><a:p>" + run("pears") + "</a:p><a:p>" +
                                            run("plums") + "</a:p>"))},
      {"ppt/slides/_rels/slide1.xml.rels",
       rels("<Relationship Id=\"rId9\" Type=\"" + relNs + "hyperlink\" Target=\"https://example.com/report?id=1\" "
            "TargetMode=\"External\"/>")},
      {"ppt/slides/slide2.xml", slide(shape("<p:ph type=\"title\"/>", "<a:p>" + run("Figures") + "</a:p>") + table)},
  });
}

// What a source's readers keep.
struct Holds {
  bool structure;  // headings, lists, tables, emphasis, links
  bool rows;       // table rows (cells of a row kept together)
  bool pdfLinks;   // its PDF output has the link
  std::string second = "h2 Figures";  // the second heading (slide titles are all first-level)
};

// Today's readers: txt gives text, PDF text and tables.
Holds sourceHolds(const std::string& ext) {
  // One flag fills all three answers because these sources keep either all that the test asks
  // about or, like txt, none of it. The two exceptions follow: pptx has its second heading at
  // level one, and pdf gives table rows without headings, list items or links. An extension not
  // named here gets all false, which loosens the checks without any failure.
  const bool structured = ext == "md" || ext == "html" || ext == "htm" || ext == "docx" || ext == "epub" || ext == "rtf";
  if (ext == "pptx") return {true, true, true, "h1 Figures"};
  if (ext == "pdf") return {false, true, false};
  return {structured, structured, structured};
}

// The checker: one "== PATH" line per file, then its headings ("h2 Figures"),
// list items ("li apples"), table rows ("tr a|b|c"), bold and italic runs
// ("b bold", "i italic"), link targets ("a URL"), its character set ("charset
// utf-8") and its whole text ("text ...").
constexpr std::string_view kChecker = R"PY(
import sys, re, zipfile, docx
import lxml.html, lxml.etree
from docx.oxml.ns import qn

def norm(t): return re.sub(r'\s+', ' ', t or '').strip()

def html_summary(root, out):
    for m in root.xpath('//meta[@charset]'): out.append('charset ' + m.get('charset').lower())
    for e in root.iter():
        tag = e.tag if isinstance(e.tag, str) else ''
        tag = tag.split('}')[-1]
        if re.fullmatch(r'h[1-6]', tag): out.append(tag + ' ' + norm(e.text_content()))
        elif tag == 'li': out.append('li ' + norm(''.join(e.xpath('text()|*[not(self::ul or self::ol)]//text()'))))
        elif tag == 'tr': out.append('tr ' + '|'.join(norm(c.text_content()) for c in e if str(c.tag).split('}')[-1] in ('td', 'th')))
        elif tag in ('b', 'strong'): out.append('b ' + norm(e.text_content()))
        elif tag in ('i', 'em'): out.append('i ' + norm(e.text_content()))
        elif tag == 'a' and e.get('href'): out.append('a ' + e.get('href'))
    body = root.find('.//body')
    out.append('text ' + norm((body if body is not None else root).text_content()))

def html_file(path, out):
    html_summary(lxml.html.parse(path).getroot(), out)

def epub_file(path, out):
    z = zipfile.ZipFile(path)
    container = lxml.etree.fromstring(z.read('META-INF/container.xml'))
    opf_path = container.xpath('//*[local-name()="rootfile"]/@full-path')[0]
    opf = lxml.etree.fromstring(z.read(opf_path))
    base = opf_path.rsplit('/', 1)[0] + '/' if '/' in opf_path else ''
    items = {i.get('id'): i for i in opf.xpath('//*[local-name()="item"]')}
    texts = []
    for ref in opf.xpath('//*[local-name()="itemref"]/@idref'):
        part = []
        html_summary(lxml.html.fromstring(z.read(base + items[ref].get('href'))), part)
        texts += [l[5:] for l in part if l.startswith('text ')]
        out += [l for l in part if not l.startswith('text ')]
    out.append('text ' + ' '.join(texts))

def docx_file(path, out):
    d = docx.Document(path)
    texts = []
    def para(p):
        style = p.style.name if p.style is not None else ''
        text = norm(''.join(t.text or '' for t in p._p.iter(qn('w:t'))))
        texts.append(text)
        m = re.fullmatch(r'Heading (\d)', style)
        if m: out.append('h' + m.group(1) + ' ' + text)
        elif p._p.pPr is not None and p._p.pPr.numPr is not None: out.append('li ' + text)
        for r in p._p.iter(qn('w:r')):
            rpr = r.find(qn('w:rPr'))
            t = norm(''.join(x.text or '' for x in r.iter(qn('w:t'))))
            if rpr is None or not t: continue
            b, i = rpr.find(qn('w:b')), rpr.find(qn('w:i'))
            if b is not None and b.get(qn('w:val')) not in ('0', 'false'): out.append('b ' + t)
            if i is not None and i.get(qn('w:val')) not in ('0', 'false'): out.append('i ' + t)
        for h in p._p.iter(qn('w:hyperlink')):
            rid = h.get(qn('r:id'))
            if rid: out.append('a ' + d.part.rels[rid].target_ref)
    for p in d.paragraphs: para(p)
    for t in d.tables:
        for row in t.rows:
            out.append('tr ' + '|'.join(norm(c.text) for c in row.cells))
            texts += [norm(c.text) for c in row.cells]
    out.append('text ' + ' '.join(texts))

for path in sys.argv[1:]:
    out = []
    kind = path.rsplit('.', 1)[-1]
    {'html': html_file, 'epub': epub_file, 'docx': docx_file}[kind](path, out)
    print('== ' + path)
    for line in out: print(line)
)PY";

// The checker's lines for each file.
std::map<std::string, std::vector<std::string>> checked(const std::vector<std::string>& files) {
  // After -c and the program text, Python puts the file paths at sys.argv[1] onwards, where the
  // checker's loop starts. The checker picks its reader by the path's extension, so a path must
  // end in html, epub or docx; another one raises a KeyError and ends the run for the files after
  // it too.
  std::vector<std::string> args = {"-c", std::string(kChecker)};
  args.insert(args.end(), files.begin(), files.end());
  const process::Result r = process::run({"/usr/bin/python3", args});
  EXPECT_TRUE(r.status) << r.output;
  std::map<std::string, std::vector<std::string>> lines;
  std::istringstream in(r.output);
  std::string line, current;
  // A line belongs to the path named last. A summary line cannot be taken for a path line, because
  // the checker opens it with a word such as h1, li or text. It also folds whitespace in the text
  // it prints, so a paragraph with line breaks still fills one line here.
  while (std::getline(in, line)) {
    if (line.starts_with("== ")) {
      current = line.substr(3);
    } else {
      lines[current].push_back(line);
    }
  }
  return lines;
}

// Compares whole lines, so "li apples" is not met by an item that holds more text, nor "tr a|b|c"
// by a row with an extra cell.
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// With no text line the result is empty, and the caller's word checks then fail.
std::string textLine(const std::vector<std::string>& lines) {
  for (const std::string& l : lines)
    if (l.starts_with("text ")) return l.substr(5);
  return {};
}

// The report's words every output holds.
const std::vector<std::string> kWords = {"Quarterly", "Report", "bold", "italic", "apples", "pears", "plums",
                                         "Figures", "Z\xC3\xBCrich", "421878"};

// True if one line holds the cells in the given order, whatever separates them. The search for a
// cell starts where the one before it was found: for a, b, c the line "a|b|c" gives 0, 2 and 4,
// while in "b|a|c" a is found at 2 and no b follows, so that line is passed over. Cells spread
// over several lines do not count.
bool rowOnALine(const std::string& text, const std::vector<std::string>& cells) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t at = 0;
    bool all = true;
    for (const std::string& cell : cells) {
      at = line.find(cell, at);
      if (at == std::string::npos) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

// The md report is written first: the html, docx, epub and pdf sources are converted from it by
// the code under test, and htm takes over the bytes of the html one. A broken writer can therefore
// show up first as a bad source. The txt, rtf and pptx sources are written by hand and do not
// depend on it.
std::map<std::string, std::string> makeSources(const ScratchDir& dir) {
  std::map<std::string, std::string> in;
  in["md"] = dir.write("in/report-md.md", kReport);
  in["txt"] = dir.write("in/report-txt.txt", kPlain);
  in["rtf"] = dir.write("in/report-rtf.rtf", kRTF);
  for (const char* ext : {"html", "docx", "epub", "pdf"}) {
    in[ext] = dir.file(std::string("in/report-") + ext + "." + ext);
    Status made = converter::convertDocument(converter::conversionOf(in["md"], in[ext], ext, "md"));
    EXPECT_TRUE(made) << ext << ": " << made.error().text();
  }
  in["htm"] = dir.write("in/report-htm.htm", readFile(in["html"]));
  in["pptx"] = dir.write("in/report-pptx.pptx", reportDeck());
  return in;
}

// Runs in two passes. The first converts each pair and collects the paths the Python checker can
// read; the second compares the checker's lines with what sourceHolds promises. This lets one
// Python process serve all files, but a failed conversion stops the test before anything is
// compared.
TEST(DocumentStructure, EveryPairKeepsWhatItsTargetHolds) {
  ScratchDir dir;
  const auto sources = makeSources(dir);
  ASSERT_TRUE(files::makeDirs(dir.file("out")));
  struct Output {
    std::string ext, target, path, checkedPath;
  };
  std::vector<Output> outputs;
  std::vector<std::string> toCheck;
  for (const std::string& ext : catalogue::Extensions()) {
    if (catalogue::DetectCategory(ext) != "document") continue;
    for (const std::string& target : catalogue::GetAvailableFormats(ext)) {
      // checkedPath stays empty for targets the Python checker does not read. Of those, txt and
      // pdf have their own branches below; any other, such as a picture, only has to convert here.
      Output o{ext, target, dir.file("out/" + ext + "." + target), ""};
      Status status = converter::convertDocument(converter::conversionOf(sources.at(ext), o.path, target, ext));
      ASSERT_TRUE(status) << ext << " -> " << target << ": " << status.error().text();
      if (target == "md") {
        // Markdown is read back as the GFM reference grammar renders it.
        o.checkedPath = dir.file("out/" + ext + ".md.html");
        Status rendered = converter::convertDocument(converter::conversionOf(o.path, o.checkedPath, "html", "md"));
        ASSERT_TRUE(rendered) << ext << " -> md: " << rendered.error().text();
      } else if (target == "html" || target == "docx" || target == "epub") {
        o.checkedPath = o.path;
      }
      if (!o.checkedPath.empty()) toCheck.push_back(o.checkedPath);
      outputs.push_back(o);
    }
  }
  // The same count as in document_pairs_test.cpp; the two change together when the catalogue gains
  // or loses a document pair.
  ASSERT_EQ(outputs.size(), 51u);
  const auto lines = checked(toCheck);

  for (const Output& o : outputs) {
    const std::string pair = o.ext + " -> " + o.target;
    const Holds source = sourceHolds(o.ext);
    if (!o.checkedPath.empty()) {
      ASSERT_TRUE(lines.count(o.checkedPath)) << pair;
      const std::vector<std::string>& l = lines.at(o.checkedPath);
      const std::string text = textLine(l);
      for (const std::string& w : kWords) EXPECT_NE(text.find(w), std::string::npos) << pair << ": " << w << " in " << text;
      if (o.target == "html") EXPECT_TRUE(has(l, "charset utf-8")) << pair;
      if (source.structure) {
        // The second heading is the one expectation that differs between structured sources: "h2
        // Figures", or "h1 Figures" for slides.
        EXPECT_TRUE(has(l, source.second)) << pair << ": " << source.second;
        for (const char* want : {"h1 Quarterly Report", "li apples", "li pears", "li plums", "b bold",
                                 "i italic", "a https://example.com/report?id=1"}) {
          EXPECT_TRUE(has(l, want)) << pair << ": " << want;
        }
      }
      if (source.rows) {
        for (const std::string& row : kRows) EXPECT_TRUE(has(l, "tr " + row)) << pair << ": " << row;
      }
      // Literal Markdown characters stay text wherever Markdown is written or read.
      if (o.ext == "md" || o.ext == "txt" || o.target == "md" || source.structure) {
        // Among the sources made here the condition leaves out just pdf, and that only when the
        // target is not md. The second check catches the opposite failure: asterisks read as
        // markup would make the checker print "i not emphasis".
        EXPECT_NE(text.find("*not emphasis*"), std::string::npos) << pair << ": " << text;
        EXPECT_FALSE(has(l, "i not emphasis")) << pair;
      }
    } else if (o.target == "txt") {
      const std::string text = readFile(o.path);
      for (const std::string& w : kWords) EXPECT_NE(text.find(w), std::string::npos) << pair << ": " << w;
      // A row's cells on one line, in order (tab-separated from the model; Markdown's own row from md).
      if (source.rows) EXPECT_TRUE(rowOnALine(text, {"Z\xC3\xBCrich", "Schweiz", "421878"})) << pair << ": " << text;
    } else if (o.target == "pdf") {
      const std::string text = testing_support::pdfToText(o.path);
      for (const std::string& w : kWords) EXPECT_NE(text.find(w), std::string::npos) << pair << ": " << w;
      if (source.pdfLinks) {
        // pdftotext gives the link's words but not where they lead, so pdfinfo lists the
        // addresses. The query part has to survive as well.
        const process::Result urls = process::run({"/usr/bin/pdfinfo", {"-url", o.path}});
        EXPECT_NE(urls.output.find("https://example.com/report?id=1"), std::string::npos) << pair << ": " << urls.output;
      }
    }
  }
}

// Sources that the catalogue gives no epub target are skipped. The conversion is asserted but the
// findings are only expected, so one invalid book does not keep the others from being checked.
TEST(DocumentStructure, EveryEpubOutputPassesEpubcheck) {
  ScratchDir dir;
  const auto sources = makeSources(dir);
  for (const std::string& ext : catalogue::Extensions()) {
    if (catalogue::DetectCategory(ext) != "document") continue;
    const auto targets = catalogue::GetAvailableFormats(ext);
    if (std::find(targets.begin(), targets.end(), "epub") == targets.end()) continue;
    const std::string out = dir.file(ext + ".epub");
    ASSERT_TRUE(converter::convertDocument(converter::conversionOf(sources.at(ext), out, "epub", ext))) << ext;
    const process::Result check = process::run({"/usr/bin/java", {"-jar", "/usr/share/java/epubcheck.jar", out}});
    EXPECT_TRUE(check.status) << ext << ": " << check.output;
    // epubcheck can end with success when it has nothing but warnings, so the message is checked
    // as well as the status.
    EXPECT_NE(check.output.find("No errors or warnings detected."), std::string::npos) << ext << ": " << check.output;
  }
}

// What python3-docx reads of a DOCX's structure: each paragraph's style,
// list level and number format, and text; tables' cells; hyperlink targets.
constexpr std::string_view kDocxStructure = R"PY(
import sys, docx
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1])
numbering = d.part.numbering_part.element
def fmt(num_id, level):
    for num in numbering.findall(qn('w:num')):
        if num.get(qn('w:numId')) != num_id: continue
        abstract = num.find(qn('w:abstractNumId')).get(qn('w:val'))
        for a in numbering.findall(qn('w:abstractNum')):
            if a.get(qn('w:abstractNumId')) != abstract: continue
            for lvl in a.findall(qn('w:lvl')):
                if lvl.get(qn('w:ilvl')) == level: return lvl.find(qn('w:numFmt')).get(qn('w:val'))
    return '?'
for p in d.paragraphs:
    pr = p._p.pPr
    num = pr.numPr if pr is not None else None
    where = ''
    if num is not None:
        level = num.ilvl.val if num.ilvl is not None else 0
        where = ' level %d %s' % (level, fmt(str(num.numId.val), str(level)))
    print(p.style.name + where + ': ' + ''.join(t.text or '' for t in p._p.iter(qn('w:t'))))
    for h in p._p.iter(qn('w:hyperlink')):
        print('link', d.part.rels[h.get(qn('r:id'))].target_ref)
for t in d.tables:
    print('table', [[c.text for c in r.cells] for r in t.rows])
)PY";

// Takes one document from Markdown to DOCX, back to Markdown and to DOCX again. Its list mixes
// kinds and levels, numbers inside numbers and a bullet inside a number, because levels and number
// formats are easily lost when a list is stored as numbered paragraphs.
TEST(DocumentStructure, DocxRoundTripsThroughMarkdown) {
  ScratchDir dir;
  const std::string md = dir.write("a.md",
                                   "# Plan\n\n1. first\n   1. inner one\n   2. inner two\n2. second\n   - a point\n\n"
                                   "| A | B |\n|---|---|\n| 1 | 2 |\n\nSee [the site](https://example.org/x?y=1).\n");
  const std::string first = dir.file("first.docx"), back = dir.file("back.md"), second = dir.file("second.docx");
  ASSERT_TRUE(converter::convertDocument(converter::conversionOf(md, first, "docx", "md")));
  ASSERT_TRUE(converter::convertDocument(converter::conversionOf(first, back, "md", "docx")));
  ASSERT_TRUE(converter::convertDocument(converter::conversionOf(back, second, "docx", "md")));
  // The text returns as it went in except for the table's delimiter row, which the writer spaces
  // out: |---|---| becomes | --- | --- |.
  EXPECT_EQ(readFile(back),
            "# Plan\n\n1. first\n   1. inner one\n   2. inner two\n2. second\n   - a point\n\n"
            "| A | B |\n| --- | --- |\n| 1 | 2 |\n\nSee [the site](https://example.org/x?y=1).\n");
  auto structure = [](const std::string& path) {
    const process::Result r = process::run({"/usr/bin/python3", {"-c", std::string(kDocxStructure), path}});
    EXPECT_TRUE(r.status) << r.output;
    return r.output;
  };
  const std::string read = structure(first);
  // The script prints paragraphs first and tables after them, so the table stands last although it
  // comes before "See the site" in the document. Levels count from 0: "first" is at level 0,
  // "inner one" at level 1.
  EXPECT_EQ(read,
            "Heading 1: Plan\nList Paragraph level 0 decimal: first\nList Paragraph level 1 decimal: inner one\n"
            "List Paragraph level 1 decimal: inner two\nList Paragraph level 0 decimal: second\n"
            "List Paragraph level 1 bullet: a point\nNormal: See the site.\nlink https://example.org/x?y=1\n"
            "table [['A', 'B'], ['1', '2']]\n");
  // Equal readings of the first and second DOCX mean that the way through Markdown lost nothing
  // the script looks at.
  EXPECT_EQ(structure(second), read);
}

}  // namespace
