/*
 * Feeds small documents to the document converter and checks the exact output, the error text or
 * the list of warnings. Inputs are built by the tests, as strings, zip packages or PDFs from the
 * plain writer, with ffmpeg drawing the pictures. Short cases go through the fixture's convert,
 * which gives back the output or a text starting with "error: "; tests that need the warnings or
 * the output file call convertDocument directly. Pictures and PDF pages are read back by outside
 * tools such as lxml, python-docx and poppler, so a writer is not judged by its own reader.
 */
#include "converter/document/document.h"

#include "converter/converter.h"

#include "converter/document/html_model.h"
#include "converter/document/text_pdf.h"
#include "testing/convert.h"
#include "testing/pdf_tools.h"
#include "testing/scoped_env.h"
#include "testing/scratch.h"
#include "testing/zip_writer.h"
#include "process/process.h"
#include "text/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

namespace {

using converter::convertDocument;
using converter::conversionOf;
using testing_support::ScratchDir;
using testing_support::wordsOf;

// The package has no styles, numbering or relationships part, so a test that needs one builds its
// own zip. body goes in as raw XML: the caller escapes its text, and broken XML passes through
// unrepaired, which the parse error test relies on.
std::string docxWith(const std::string& body) {
  return testing_support::makeZip(
      {{"[Content_Types].xml", "<Types/>"},
       {"word/document.xml",
        "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body>" + body + "</w:body></w:document>"}});
}

// Each test gets its own scratch directory, since googletest builds a new fixture object per test.
// The input's name "in" shows up in results: it is the title of HTML pages and part of error
// paths, so renaming it would break expected strings.
class DocumentTest : public ::testing::Test {
 protected:
  // Converts `content` saved as in.EXT and returns the output (or the error text).
  std::string convert(const std::string& ext, const std::string& content, const std::string& target) {
    return testing_support::outputOf(dir_, ext, content, target, [&](const std::string& in, const std::string& out) {
      return convertDocument(conversionOf(in, out, target, ext));
    });
  }
  // convert takes the input's contents, not a path, so the PDF is written to disk and read back. A
  // second call replaces source.pdf.
  std::string pdfOf(const std::string& text) {
    const std::string path = dir_.file("source.pdf");
    EXPECT_TRUE(converter::textToPDF(text, path));
    return testing_support::readFile(path);
  }
  ScratchDir dir_;
};

TEST_F(DocumentTest, RefusalsOfSourcesAndTargets) {
  // The docx must be readable for its refusals to appear, because a broken one reports its
  // extraction error before its target is looked at. The epub and pptx cases get by with "x" as
  // content: there the target is refused without complaint about the package. An htm source is
  // named html in its error.
  const std::string docx = docxWith("<w:p><w:r><w:t>x</w:t></w:r></w:p>");
  const std::string pdf = pdfOf("x");
  struct Case {
    std::string ext, content, target, error;
  } cases[] = {
      {"txt", "x", "txt", "unsupported target for txt: txt"},
      {"md", "x", "md", "unsupported target for md: md"},
      {"html", "x", "html", "unsupported target for html: html"},
      {"htm", "x", "htm", "unsupported target for html: htm"},
      {"rtf", "{\\rtf1 x}", "epub", "unsupported target for rtf: epub"},
      {"rtf", "{\\rtf1 x}", "pptx", "unsupported target for rtf: pptx"},
      {"docx", docx, "docx", "unsupported target for docx: docx"},
      {"docx", docx, "pptx", "unsupported target for docx: pptx"},
      {"pdf", pdf, "rtf", "unsupported target for pdf: rtf"},
      {"pdf", pdf, "pptx", "unsupported target for pdf: pptx"},
      {"epub", "x", "docx", "unsupported target for epub: docx"},
      {"epub", "x", "epub", "unsupported target for epub: epub"},
      {"pptx", "x", "pptx", "unsupported target for pptx: pptx"},
      {"pptx", "x", "docx", "unsupported target for pptx: docx"},
      {"odt", "x", "pdf", "unsupported document source: odt"},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.ext, c.content, c.target), "error: " + c.error) << c.ext << " " << c.target;
}

TEST_F(DocumentTest, ReadErrorsComeFirst) {
  const std::string missing = dir_.file("missing.txt");
  Status status = convertDocument(conversionOf(missing, dir_.file("o.html"), "html", "txt"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "reading document: open " + missing + ": No such file or directory");
  // Extraction fails before the target is looked at.
  EXPECT_EQ(convert("docx", "not a zip", "epub"), "error: extracting DOCX text: opening docx: open " + dir_.file("in.docx") + ": not a zip archive");
  EXPECT_EQ(convert("docx", testing_support::makeZip({{"other.xml", "<x/>"}}), "txt"),
            "error: extracting DOCX text: word/document.xml not found in docx");
  // The column follows from docxWith's fixed opening: 104 characters up to the end of the document
  // tag, 8 for the body tag, 5 for the unclosed paragraph and 2 for the opening of the closing
  // body tag, whose name then starts at column 120. Changing that opening moves the number.
  EXPECT_EQ(convert("docx", docxWith("<w:p>"), "txt"),
            "error: extracting DOCX text: parsing word/document.xml: mismatched tag at line 1, column 120");
  // A failed write is returned unchanged.
  Status unwritable = convertDocument(conversionOf(dir_.write("a.txt", "x"), dir_.file("no/dir/a.md"), "md", "txt"));
  ASSERT_FALSE(unwritable);
  // No stage is named before "open", unlike the failed read above, which starts with "reading
  // document:".
  EXPECT_EQ(unwritable.error().text(), "open " + dir_.file("no/dir/a.md") + ": No such file or directory");
}

TEST_F(DocumentTest, TextSources) {
  // Text and Markdown sources give this short page without a doctype or title. RTF, DOCX and PDF
  // sources give the full page with both, as the rtf case below shows, so the two forms need
  // separate expected strings.
  EXPECT_EQ(convert("txt", "a < b & c", "html"), "<html><head><meta charset=\"utf-8\"></head><body><pre>a &lt; b &amp; c</pre></body></html>");
  // Lines of a paragraph stay lines (hard breaks); literal Markdown characters stay text.
  EXPECT_EQ(convert("txt", "line\r\n\xff bytes \"kept\"\n", "md"), "line\\\n\xff bytes \"kept\"\n");
  // Only what could start markup is escaped: the opening angle bracket but not the closing one,
  // the square brackets but not the parentheses after them, and the dot that would turn "1." into
  // a list item.
  EXPECT_EQ(convert("txt", "*not emphasis* <b> [x](y)\n\n# no heading\n\n1. no list", "md"),
            "\\*not emphasis\\* \\<b> \\[x\\](y)\n\n\\# no heading\n\n1\\. no list\n");
  EXPECT_EQ(convert("md", "# Title\n\nsnake_case_name **b** \"q\"", "html"),
            "<html><head><meta charset=\"utf-8\"></head><body><h1>Title</h1>\n<p>snake_case_name <strong>b</strong> \xE2\x80\x9Cq\xE2\x80\x9D</p>\n</body></html>");
  // The heading is indented and has no blank line after it, yet must be read as a heading and a
  // paragraph. Text made from Markdown ends without a line break, while text made from HTML ends
  // with one.
  EXPECT_EQ(convert("md", "  ### Heading\nsnake_case_name **b**", "txt"), "Heading\nsnake_case_name b");
  EXPECT_EQ(convert("html", "<P>Hi</P>", "md"), "Hi\n");
  EXPECT_EQ(convert("htm", "<p>One</p><p>Two</p>", "md"), "One\n\nTwo\n");
  EXPECT_EQ(convert("html", "<p>Tom &amp; Jerry</p><p>&lt;3</p>", "txt"), "Tom & Jerry\n\n<3\n");
  EXPECT_EQ(convert("rtf", "{\\rtf1 a {\\b bold} <c>\\par d}", "html"),
            "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>in</title>\n</head>\n<body>\n"
            "<p>a <strong>bold</strong> &lt;c&gt;</p>\n<p>d</p>\n</body>\n</html>\n");
  EXPECT_EQ(convert("rtf", "{\\rtf1 a {\\b bold} c}", "md"), "a **bold** c\n");
}

TEST_F(DocumentTest, TextSourcesAreDecodedFirst) {
  using namespace std::string_literals;
  // UTF-16 with its byte-order mark reads as text, not as bytes with NULs between.
  const std::string utf16 = "\xFF\xFE<\0p\0>\0H\0\xE9\0<\0/\0p\0>\0"s;
  EXPECT_EQ(convert("html", utf16, "txt"), "H\xC3\xA9\n");
  EXPECT_EQ(convert("htm", "\xFE\xFF\0<\0b\0>\0x\0<\0/\0b\0>"s, "md"), "**x**\n");
  // Bytes 93 and 94 are quotation marks in windows-1252 but not valid UTF-8 by themselves, so the
  // page's own charset has to be followed. Each becomes three bytes in the output.
  EXPECT_EQ(convert("html", "<meta charset=\"windows-1252\"><p>\x93q\x94</p>", "txt"), "\xE2\x80\x9Cq\xE2\x80\x9D\n");
  // A UTF-8 byte-order mark is never written to an output.
  EXPECT_EQ(convert("txt", "\xEF\xBB\xBFplain", "md"), "plain\n");
  // The literal is split because a hex escape takes in all hex digits that follow it: joined, the
  // "a" would become part of the last escape. The case above needs no split, as "p" is not a hex
  // digit.
  EXPECT_EQ(convert("txt", "\xEF\xBB\xBF" "a<b", "html"), "<html><head><meta charset=\"utf-8\"></head><body><pre>a&lt;b</pre></body></html>");
  EXPECT_EQ(convert("md", "\xEF\xBB\xBF# Title", "txt"), "Title");
  EXPECT_EQ(convert("md", "\xEF\xBB\xBF# Title", "html"), "<html><head><meta charset=\"utf-8\"></head><body><h1>Title</h1>\n</body></html>");
  EXPECT_EQ(convert("txt", "\xFF\xFEo\0k\0"s, "md"), "ok\n");
}

// What a target cannot hold, or a source had broken, is named in the result's warnings.
TEST_F(DocumentTest, WarningsNameWhatWasDropped) {
  // The list must match exactly, and an empty one means that no warning is allowed. Counts show
  // what is counted: the RTF cases hold three pictures but expect 2, as the one in the nonshppict
  // group is not counted. An undefined style is named once although two paragraphs use it, and not
  // at all when the package has no styles part. Of the two HTML tables only the first has uneven
  // rows, 2 cells and then 1, so the count is 1.
  struct Case {
    std::string ext, content, target;
    std::vector<std::string> warnings;
  } cases[] = {
      {"docx",
       docxWith("<w:p><w:r><w:drawing><wp:inline xmlns:wp=\"w\"><wp:docPr id=\"1\" descr=\"a chart\"/></wp:inline></w:drawing>"
                "</w:r></w:p><w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"7\"/></w:numPr></w:pPr><w:r><w:t>item</w:t>"
                "</w:r></w:p>"),
       "md",
       {"list numbering 7 is not defined: its paragraphs are read as bulleted items", "images dropped: 1 kept only as their descriptions"}},
      {"html", "<p><img src=\"a.png\" alt=\"x\"><img src=\"b.png\"> <a href=\"javascript:alert(1)\">run</a> <a href=\"https://e/\">ok</a></p>",
       "epub", {"link targets dropped: 1 not to http, https or mailto", "images dropped: 2 kept only as their descriptions"}},
      {"rtf", "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"ftp://e/\"}{\\fldrslt f}}}", "html",
       {"link targets dropped: 1 not to http, https or mailto"}},
      {"html", "<p><a href=\"ftp://e/\">f</a></p>", "md", {}},
      {"rtf", "{\\rtf1 {\\b unclosed", "md", {"unbalanced RTF groups: the document was read to its end"}},
      {"md", "| a | b |\n|---|---|\n| 1 | 2 |\n", "pptx", {"tables written as lines of tab-separated cells: 1 (the slides hold no tables)"}},
      {"rtf", "{\\rtf1 {\\pict\\pngblip 89}{\\*\\shppict{\\pict 89}}{\\nonshppict{\\pict 89}} text}", "html",
       {"images dropped: 2 kept only as their descriptions"}},
      // The text route counts the pictures it leaves out as the structured ones do.
      {"rtf", "{\\rtf1 {\\pict\\pngblip 89}{\\*\\shppict{\\pict 89}}{\\nonshppict{\\pict 89}} text}", "txt",
       {"images dropped: 2 kept only as their descriptions"}},
      {"docx",
       docxWith("<w:p><w:pPr><w:pStyle w:val=\"Gone\"/></w:pPr><w:r><w:t>x</w:t></w:r></w:p>"
                "<w:p><w:pPr><w:pStyle w:val=\"Gone\"/></w:pPr><w:r><w:t>y</w:t></w:r></w:p>"),
       "md", {}},
      {"docx",
       testing_support::makeZip(
           {{"word/styles.xml", "<w:styles xmlns:w=\"w\"><w:style w:styleId=\"H\"><w:name w:val=\"heading 1\"/></w:style></w:styles>"},
            {"word/document.xml",
             "<w:document xmlns:w=\"w\"><w:body><w:p><w:pPr><w:pStyle w:val=\"H\"/></w:pPr><w:r><w:t>T</w:t></w:r></w:p>"
             "<w:p><w:pPr><w:pStyle w:val=\"Gone\"/></w:pPr><w:r><w:t>x</w:t></w:r></w:p>"
             "<w:p><w:pPr><w:pStyle w:val=\"Gone\"/></w:pPr><w:r><w:t>y</w:t></w:r></w:p></w:body></w:document>"}}),
       "md", {"paragraph style Gone is not defined: its paragraphs are read by the style's id"}},
      {"html", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table><table><tr><td>d</td></tr></table>", "md",
       {"tables whose rows hold different numbers of cells: 1 (each row kept as it stands)"}},
      {"rtf", "{\\rtf1\\trowd\\cellx1\\cellx2 a\\cell b\\cell\\row\\trowd\\cellx1 c\\cell\\row}", "txt", {}},
      {"rtf", "{\\rtf1\\trowd\\cellx1\\cellx2 a\\cell b\\cell\\row\\trowd\\cellx1 c\\cell\\row}", "html",
       {"tables whose rows hold different numbers of cells: 1 (each row kept as it stands)"}},
  };
  for (const Case& c : cases) {
    // Built here instead of through convert, because the warnings are read from the Conversion
    // object after the run and convert gives back only the output or error text.
    const converter::Conversion job = conversionOf(dir_.write("w." + c.ext, c.content), dir_.file("w-out." + c.target), c.target, c.ext);
    Status status = convertDocument(job);
    ASSERT_TRUE(status) << c.ext << " -> " << c.target << ": " << status.error().text();
    EXPECT_EQ(job.warnings->list(), c.warnings) << c.ext << " -> " << c.target;
  }
}

// A DOCX picture of a type every picture-showing target shows (PNG, JPEG,
// GIF) reaches HTML inside the page and EPUB as a file of the package, at
// its shown size; the others, and every picture in a target that shows
// none, are counted in the warning.
TEST_F(DocumentTest, DocxPicturesReachTheTargetsThatShowThem) {
  // Both files are made from the same red 8x6 source whatever their names say; what sets them
  // apart is the format, taken from the extension.
  for (const char* name : {"red.png", "blue.jpg"}) {
    process::Result made = process::run({"/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=red:s=8x6",
                                                            "-frames:v", "1", dir_.file(name)}});
    ASSERT_TRUE(made.status) << made.output;
  }
  const std::string png = dir_.read("red.png"), jpg = dir_.read("blue.jpg");
  // id is looked up in the relationships part below. An empty extent leaves the picture without a
  // shown size. descr goes into an attribute unescaped, so a quotation mark in it must be written
  // as an entity by the caller.
  const auto drawing = [](const std::string& id, const std::string& descr, const std::string& extent) {
    return "<w:r><w:drawing><wp:inline>" + extent + "<wp:docPr id=\"1\" descr=\"" + descr +
           "\"/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"" + id +
           "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
  };
  const std::string document =
      "<?xml version=\"1.0\"?><w:document xmlns:w=\"w\" xmlns:wp=\"wp\" xmlns:a=\"a\" xmlns:pic=\"pic\" xmlns:r=\"r\"><w:body>"
      "<w:p><w:r><w:t>Before </w:t></w:r>" + drawing("rId5", "a red box", "<wp:extent cx=\"1270000\" cy=\"635000\"/>") +
      "<w:r><w:t> after</w:t></w:r></w:p>"
      "<w:p>" + drawing("rId6", "a &quot;blue&quot; box", "") + "</w:p>"
      "<w:p>" + drawing("rId7", "vector art", "") + drawing("rId8", "", "") + drawing("rId9", "elsewhere", "") + "</w:p>"
      "</w:body></w:document>";
  // Covers the ways a target can be given. rId5 is relative to the word folder and rId6 absolute
  // within the package; both are carried. rId7 is an EMF, rId8 points out of the package and rId9
  // to the web, so these 3 are the dropped ones wherever pictures can be shown. Markdown and text
  // show none and count all 5.
  const std::string rels =
      "<Relationships><Relationship Id=\"rId5\" Target=\"media/image1.png\"/>"
      "<Relationship Id=\"rId6\" Target=\"/word/media/image2.jpeg\"/>"
      "<Relationship Id=\"rId7\" Target=\"media/image3.emf\"/>"
      "<Relationship Id=\"rId8\" Target=\"../../outside.png\"/>"
      "<Relationship Id=\"rId9\" Target=\"https://example.com/x.png\" TargetMode=\"External\"/></Relationships>";
  // The EMF part is given its length, 8, because its bytes hold NULs that would otherwise cut the
  // string short.
  const std::string docx = testing_support::makeZip({{"word/document.xml", document},
                                                     {"word/_rels/document.xml.rels", rels},
                                                     {"word/media/image1.png", png},
                                                     {"word/media/image2.jpeg", jpg},
                                                     {"word/media/image3.emf", std::string("\x01\0\0\0 EMF", 8)}});
  const std::string input = dir_.write("pictures.docx", docx);
  std::map<std::string, std::vector<std::string>> warnings;
  for (const char* target : {"html", "epub", "pdf", "md", "txt"}) {
    const converter::Conversion job = conversionOf(input, dir_.file(std::string("pictures.") + target), target, "docx");
    Status status = convertDocument(job);
    ASSERT_TRUE(status) << target << ": " << status.error().text();
    warnings[target] = job.warnings->list();
  }
  EXPECT_EQ(warnings["html"], std::vector<std::string>{"images dropped: 3 kept only as their descriptions"});
  EXPECT_EQ(warnings["epub"], std::vector<std::string>{"images dropped: 3 kept only as their descriptions"});
  EXPECT_EQ(warnings["pdf"], std::vector<std::string>{"images dropped: 3 kept only as their descriptions"});
  EXPECT_EQ(warnings["md"], std::vector<std::string>{"images dropped: 5 kept only as their descriptions"});
  EXPECT_EQ(warnings["txt"], std::vector<std::string>{"images dropped: 5 kept only as their descriptions"});
  // Descriptions stand where the pictures stood, with nothing added between them: "vector art" and
  // "elsewhere" run together, and the picture with an empty description between them leaves no
  // trace.
  EXPECT_EQ(dir_.read("pictures.txt"), "Before a red box after\n\na \"blue\" box\n\nvector artelsewhere\n");

  // The pictures read back by lxml and Python's base64 (HTML) and zipfile (EPUB) are the package's bytes.
  process::Result read = process::run({"/usr/bin/python3", {"-c", R"(
import base64, sys, zipfile, lxml.html
png, jpg = open(sys.argv[3], 'rb').read(), open(sys.argv[4], 'rb').read()
for img in lxml.html.parse(sys.argv[1]).iter('img'):
    kind, data = img.get('src').split(',', 1)
    print(kind, base64.b64decode(data, validate=True) in (png, jpg), img.get('alt'), img.get('width'), img.get('height'))
book = zipfile.ZipFile(sys.argv[2])
print(book.read('EPUB/images/picture1.png') == png, book.read('EPUB/images/picture2.jpg') == jpg)
for line in book.read('EPUB/package.opf').decode().splitlines():
    if '<item id="picture' in line: print(line)
for name in sorted(book.namelist()):
    if name.startswith('EPUB/chapter'):
        for img in lxml.etree.fromstring(book.read(name)).iter('{http://www.w3.org/1999/xhtml}img'):
            print(img.get('src'), img.get('alt'))
)", dir_.file("pictures.html"), dir_.file("pictures.epub"), dir_.file("red.png"), dir_.file("blue.jpg")}});
  ASSERT_TRUE(read.status) << read.output;
  // The red box has a shown size in EMU, 9525 to the CSS pixel: 1270000 gives 133.3 and 635000
  // gives 66.7, rounded to 133 and 67. The second picture has no extent, so no width or height is
  // written and Python prints None. Images left out appear in neither output as elements.
  EXPECT_EQ(read.output,
            "data:image/png;base64 True a red box 133 67\n"
            "data:image/jpeg;base64 True a \"blue\" box None None\n"
            "True True\n"
            "<item id=\"picture1\" href=\"images/picture1.png\" media-type=\"image/png\"/>\n"
            "<item id=\"picture2\" href=\"images/picture2.jpg\" media-type=\"image/jpeg\"/>\n"
            "images/picture1.png a red box\n"
            "images/picture2.jpg a \"blue\" box\n");
  const process::Result check =
      process::run({"/usr/bin/java", {"-jar", "/usr/share/java/epubcheck.jar", dir_.file("pictures.epub")}});
  EXPECT_TRUE(check.status) << check.output;

  // The PDF draws both at 8x6 pixels, the JPEG stream as it stands; the text around them stays.
  process::Result list = process::run({"/usr/bin/pdfimages", {"-list", dir_.file("pictures.pdf")}});
  ASSERT_TRUE(list.status) << list.output;
  std::string drawn;  // type, width, height, colour, encoding of each image
  // The loop runs once: its single "line" is the whole listing, with the heading and the rule of
  // dashes under it removed.
  for (const std::string& line : {std::regex_replace(list.output, std::regex("^page.*\n-+.*\n"), "")}) {
    std::istringstream in(line);
    // Reads nine columns by whitespace and drops the rest of the row, so the columns after the
    // encoding do not matter.
    for (std::string page, num, type, width, height, color, comp, bpc, enc, rest; in >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc;) {
      std::getline(in, rest);
      drawn += type + " " + width + "x" + height + " " + color + " " + enc + "\n";
    }
  }
  EXPECT_EQ(drawn, "image 8x6 rgb image\nimage 8x6 rgb jpeg\n") << list.output;
  // With -j the JPEG streams are written out as they are stored. Files are numbered from 000, so
  // the JPEG, second on the page, is 001; byte equality shows that it was not encoded again.
  ASSERT_TRUE(process::run({"/usr/bin/pdfimages", {"-j", dir_.file("pictures.pdf"), dir_.file("drawn")}}).status);
  EXPECT_EQ(dir_.read("drawn-001.jpg"), jpg);
  // The drawn pictures leave no description in the text, while the dropped ones do, run together
  // as in the text output. The final "1" is the page number.
  EXPECT_EQ(testing_support::wordsOf(testing_support::pdfToText(dir_.file("pictures.pdf"))),
            (std::vector<std::string>{"Before", "after", "vector", "artelsewhere", "1"}));

  // The EPUB read again gives its pictures, parts of its package, to HTML.
  for (const char* target : {"html", "txt"}) {
    const converter::Conversion job = conversionOf(dir_.file("pictures.epub"), dir_.file(std::string("again.") + target), target, "epub");
    ASSERT_TRUE(convertDocument(job)) << target;
    warnings[std::string("again ") + target] = job.warnings->list();
  }
  // The three pictures dropped on the way into the EPUB are ordinary words there by now, so they
  // are not counted a second time. Only the 2 carried pictures remain: HTML shows both, text
  // neither.
  EXPECT_EQ(warnings["again html"], std::vector<std::string>{});
  EXPECT_EQ(warnings["again txt"], std::vector<std::string>{"images dropped: 2 kept only as their descriptions"});
  process::Result again = process::run({"/usr/bin/python3", {"-c", R"(
import base64, sys, lxml.html
pictures = [open(p, 'rb').read() for p in sys.argv[2:]]
print([base64.b64decode(img.get('src').split(',', 1)[1]) == pictures.pop(0) for img in lxml.html.parse(sys.argv[1]).iter('img')])
)", dir_.file("again.html"), dir_.file("red.png"), dir_.file("blue.jpg")}});
  ASSERT_TRUE(again.status) << again.output;
  EXPECT_EQ(again.output, "[True, True]\n");
}

// An HTML page's data: URI pictures reach DOCX (read back by python-docx),
// EPUB and PDF; nothing else is fetched, and what is not carried is counted.
TEST_F(DocumentTest, HtmlDataPicturesReachDocx) {
  process::Result made = process::run({"/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=green:s=40x30",
                                                          "-frames:v", "1", dir_.file("green.png")}});
  ASSERT_TRUE(made.status) << made.output;
  const std::string png = dir_.read("green.png");
  std::string uri = "data:image/png;base64,";
  text::appendBase64(uri, png);
  // Five pictures, two of which can be carried: the PNG with a given size and description, and the
  // same PNG with neither. The others fail for different reasons: broken base64, a type that is
  // not carried, and a path to a file, which must not be opened.
  const std::string page = "<h1>Pictures</h1><p>one <img src=\"" + uri + "\" alt=\"a green box\" width=\"80\" height=\"60\"> two</p>"
                           "<p><img src=\"" + uri + "\"><img src=\"data:image/png;base64,!!\" alt=\"broken\">"
                           "<img src=\"data:image/svg+xml;base64,PHN2Zy8+\" alt=\"vector\"><img src=\"/etc/x.png\" alt=\"file\"></p>";
  const std::string input = dir_.write("page.html", page);
  std::map<std::string, std::vector<std::string>> warnings;
  for (const char* target : {"docx", "epub", "pdf", "md"}) {
    const converter::Conversion job = conversionOf(input, dir_.file(std::string("page.") + target), target, "html");
    Status status = convertDocument(job);
    ASSERT_TRUE(status) << target << ": " << status.error().text();
    warnings[target] = job.warnings->list();
  }
  for (const char* target : {"docx", "epub", "pdf"})
    EXPECT_EQ(warnings[target], std::vector<std::string>{"images dropped: 3 kept only as their descriptions"}) << target;
  // Markdown shows no pictures, so the two good ones are added to the three: 5.
  EXPECT_EQ(warnings["md"], std::vector<std::string>{"images dropped: 5 kept only as their descriptions"});
  process::Result read = process::run({"/usr/bin/python3", {"-c", R"(
import sys, docx
d = docx.Document(sys.argv[1])
png = open(sys.argv[2], 'rb').read()
for shape in d.inline_shapes:
    blip = shape._inline.graphic.graphicData.pic.blipFill.blip
    print(shape.width, shape.height, shape._inline.docPr.get('descr'), d.part.related_parts[blip.embed].blob == png)
print([p.text for p in d.paragraphs])
)", dir_.file("page.docx"), dir_.file("green.png")}});
  ASSERT_TRUE(read.status) << read.output;
  // 80x60 CSS pixels are 60x45 points; without a size, 40x30 pixels at 96 to the inch.
  EXPECT_EQ(read.output, "762000 571500 a green box True\n381000 285750  True\n"
                         "['Pictures', 'one  two', 'brokenvectorfile']\n");
  const process::Result check = process::run({"/usr/bin/java", {"-jar", "/usr/share/java/epubcheck.jar", dir_.file("page.epub")}});
  EXPECT_TRUE(check.status) << check.output;
  process::Result list = process::run({"/usr/bin/pdfimages", {"-list", dir_.file("page.pdf")}});
  ASSERT_TRUE(list.status);
  EXPECT_EQ(std::count(list.output.begin(), list.output.end(), '\n'), 4) << list.output;  // two header lines, two pictures
}

// An RTF picture (PNG or JPEG in hexadecimal, as Word and WordPad write one)
// reaches HTML and DOCX at its goal size; a picture whose bytes are not what
// its group says is counted as left out.
TEST_F(DocumentTest, RtfPicturesReachHtmlAndDocx) {
  process::Result made = process::run({"/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=blue:s=16x12",
                                                          "-frames:v", "1", dir_.file("blue.png")}});
  ASSERT_TRUE(made.status) << made.output;
  const std::string png = dir_.read("blue.png");
  std::string hex;
  // Writes two digits per byte and breaks the line after each 32nd byte, when i is 31, 63 and so
  // on; the reader has to skip those breaks. The cast keeps bytes above 7F from being formatted as
  // negative numbers.
  for (size_t i = 0; i < png.size(); ++i) hex += fmt::format("{:02x}{}", static_cast<uint8_t>(png[i]), i % 32 == 31 ? "\n" : "");
  const std::string rtf = "{\\rtf1 Before {\\*\\shppict{\\pict\\pngblip\\picw16\\pich12\\picwgoal1200\\pichgoal900\n" + hex +
                          "}}{\\nonshppict{\\pict\\wmetafile8 0100}} after\\par {\\pict\\jpegblip " + hex + "}\\par}";
  const std::string input = dir_.write("pic.rtf", rtf);
  std::map<std::string, std::vector<std::string>> warnings;
  for (const char* target : {"html", "docx", "md", "txt"}) {
    const converter::Conversion job = conversionOf(input, dir_.file(std::string("pic.") + target), target, "rtf");
    Status status = convertDocument(job);
    ASSERT_TRUE(status) << target << ": " << status.error().text();
    warnings[target] = job.warnings->list();
  }
  EXPECT_EQ(warnings["html"], std::vector<std::string>{"images dropped: 1 kept only as their descriptions"});
  EXPECT_EQ(warnings["docx"], std::vector<std::string>{"images dropped: 1 kept only as their descriptions"});
  EXPECT_EQ(warnings["md"], std::vector<std::string>{"images dropped: 2 kept only as their descriptions"});
  EXPECT_EQ(warnings["txt"], std::vector<std::string>{"images dropped: 2 kept only as their descriptions"});
  // An RTF picture has no description here, so the spaces on both sides of it meet, and the second
  // paragraph, which held just a picture, leaves nothing.
  EXPECT_EQ(dir_.read("pic.txt"), "Before  after");
  process::Result read = process::run({"/usr/bin/python3", {"-c", R"(
import base64, sys, docx, lxml.html
png = open(sys.argv[3], 'rb').read()
for img in lxml.html.parse(sys.argv[1]).iter('img'):
    print(base64.b64decode(img.get('src').split(',', 1)[1]) == png, img.get('width'), img.get('height'))
d = docx.Document(sys.argv[2])
for shape in d.inline_shapes:
    print(shape.width, shape.height, d.part.related_parts[shape._inline.graphic.graphicData.pic.blipFill.blip.embed].blob == png)
)", dir_.file("pic.html"), dir_.file("pic.docx"), dir_.file("blue.png")}});
  ASSERT_TRUE(read.status) << read.output;
  // 1200 x 900 twips are 60 x 45 points: 80 x 60 CSS pixels.
  EXPECT_EQ(read.output, "True 80 60\n762000 571500 True\n");
}

// A PDF's pictures, which its text does not hold, are counted as pdfimages lists them.
TEST_F(DocumentTest, PdfPicturesAreCounted) {
  process::Result made = process::run({"/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=red:s=8x8",
                                                          "-frames:v", "1", dir_.file("dot.png")}});
  ASSERT_TRUE(made.status) << made.output;
  // The output path is left empty, so Convert names the file itself; the assertion on OutputPath
  // pins the name the loop below opens.
  converter::Result pdf = converter::Convert(conversionOf(dir_.file("dot.png"), "", "pdf"), dir_.path());
  ASSERT_FALSE(pdf.Err) << pdf.Err->text();
  ASSERT_EQ(pdf.OutputPath, dir_.file("dot.pdf"));
  for (const char* target : {"md", "txt"}) {
    const converter::Conversion job = conversionOf(dir_.file("dot.pdf"), dir_.file(std::string("dot.") + target), target, "pdf");
    ASSERT_TRUE(convertDocument(job)) << target;
    EXPECT_EQ(job.warnings->list(), std::vector<std::string>{"images dropped: 1 (the text read holds none)"}) << target;
  }
  // The counterpart without pictures: the warning must stay away when there is nothing to count.
  const converter::Conversion text = conversionOf(dir_.write("t.pdf", pdfOf("words only")), dir_.file("t.md"), "md", "pdf");
  ASSERT_TRUE(convertDocument(text));
  EXPECT_EQ(text.warnings->list(), std::vector<std::string>{});
}

// Header rows, as each source marks them, are the HTML table's thead.
TEST_F(DocumentTest, HeaderRowsReachTheHTMLTable) {
  // Both fragments stop after the last row, so the check does not depend on how the table is
  // closed. They differ in whether the first row sits in a thead with th cells or in the tbody.
  const std::string headed = "<table>\n<thead>\n<tr><th>H</th><th>I</th></tr>\n</thead>\n<tbody>\n<tr><td>c</td><td>d</td></tr>\n";
  const std::string plain = "<table>\n<tbody>\n<tr><td>H</td><td>I</td></tr>\n<tr><td>c</td><td>d</td></tr>\n";
  struct Case {
    std::string ext, content, table;
  } cases[] = {
      {"rtf", "{\\rtf1\\trowd\\trhdr\\cellx1\\cellx2 H\\cell I\\cell\\row\\trowd\\cellx1\\cellx2 c\\cell d\\cell\\row}", headed},
      {"rtf", "{\\rtf1\\trowd\\cellx1\\cellx2 H\\cell I\\cell\\row\\trowd\\cellx1\\cellx2 c\\cell d\\cell\\row}", plain},
      {"docx",
       docxWith("<w:tbl><w:tr><w:trPr><w:tblHeader/></w:trPr><w:tc><w:p><w:r><w:t>H</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r>"
                "<w:t>I</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r>"
                "<w:t>d</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"),
       headed},
      {"docx",
       docxWith("<w:tbl><w:tr><w:tc><w:p><w:r><w:t>H</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>I</w:t></w:r></w:p></w:tc></w:tr>"
                "<w:tr><w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>d</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"),
       plain},
  };
  for (const Case& c : cases) {
    const std::string html = convert(c.ext, c.content, "html");
    EXPECT_NE(html.find(c.table), std::string::npos) << c.ext << ": " << html;
  }
  // HTML: a row of th cells only; a row that opens with a th and goes on with td is no header.
  for (const auto& [page, header] : std::vector<std::pair<std::string, bool>>{
           {"<table><tr><th>H</th><th>I</th></tr><tr><td>c</td><td>d</td></tr></table>", true},
           {"<table><tr><th>H</th><td>I</td></tr><tr><td>c</td><td>d</td></tr></table>", false}}) {
    // Markdown tables need a header row, so the first row is written as one in both cases and the
    // output cannot tell them apart. The difference is therefore read from the model: headerRows
    // is 1 for the row of th cells and 0 for the mixed row.
    const std::string md = convert("html", page, "md");
    EXPECT_EQ(md, "| H | I |\n| --- | --- |\n| c | d |\n") << page;
    auto doc = converter::htmlModel(page);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->blocks.at(0).headerRows, header ? 1u : 0u) << page;
  }
}

TEST_F(DocumentTest, DocxSources) {
  const std::string docx = docxWith("<w:p><w:r><w:t>One &amp; only</w:t></w:r></w:p><w:p><w:r><w:t>Two</w:t></w:r></w:p>");
  EXPECT_EQ(convert("docx", docx, "txt"), "One & only\n\nTwo\n");
  EXPECT_EQ(convert("docx", docx, "md"), "One & only\n\nTwo\n");
  EXPECT_EQ(convert("docx", docx, "html"),
            "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>in</title>\n</head>\n<body>\n"
            "<p>One &amp; only</p>\n<p>Two</p>\n</body>\n</html>\n");
  // PDF is laid out from the document's paragraphs, with the page number in the footer.
  const std::string pdf = dir_.file("docx.pdf");
  ASSERT_TRUE(convertDocument(conversionOf(dir_.write("in.docx", docx), pdf, "pdf", "docx")));
  EXPECT_EQ(wordsOf(testing_support::pdfToText(pdf)), (std::vector<std::string>{"One", "&", "only", "Two", "1"}));
}

TEST_F(DocumentTest, PdfTargetsReadBackWordForWord) {
  // Words are compared in order and in full. The first text case has no "1" at the end because the
  // plain writer adds no page number; the laid out cases do. In the Markdown case the double
  // hyphen and 1/2 each come out as one typographic character. The script's x() is missing from
  // the HTML words, as scripts are not text.
  struct Case {
    std::string ext, content;
    std::vector<std::string> words;
  } cases[] = {
      {"txt", "alpha beta\ngamma", {"alpha", "beta", "gamma"}},
      // Laid out documents end with the page number in the footer.
      {"md", "# Head\n\nTom & \"Jerry\" -- 1/2", {"Head", "Tom", "&", "\xE2\x80\x9CJerry\xE2\x80\x9D", "\xE2\x80\x93", "\xC2\xBD", "1"}},
      {"html", "<h1>T</h1><p>a &amp; b</p><script>x()</script><table><tr><td>c1</td><td>c2</td></tr></table>",
       {"T", "a", "&", "b", "c1", "c2", "1"}},
      {"docx", docxWith("<w:p><w:r><w:t>caf\xC3\xA9</w:t></w:r></w:p><w:p><w:r><w:t>end</w:t></w:r></w:p>"), {"caf\xC3\xA9", "end", "1"}},
      // Text outside the plain writer's encoding is typeset too, every character kept.
      {"txt", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xC5\x81\xC3\xB3" "d\xC5\xBA", {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xC5\x81\xC3\xB3" "d\xC5\xBA", "1"}},
  };
  for (const Case& c : cases) {
    const std::string output = dir_.file("out.pdf");
    ASSERT_TRUE(convertDocument(conversionOf(dir_.write("in." + c.ext, c.content), output, "pdf", c.ext))) << c.ext;
    EXPECT_EQ(wordsOf(testing_support::pdfToText(output)), c.words) << c.ext;
    // The page is rendered as well, since text can be extracted even from a PDF that does not
    // draw.
    EXPECT_EQ(testing_support::renderedPages(output, dir_.file("png-" + c.ext)), 1) << c.ext;
  }
}

TEST_F(DocumentTest, PdfSources) {
  const std::string pdf = pdfOf("Hello <PDF> & co\nsecond");
  EXPECT_EQ(convert("pdf", pdf, "txt"), "Hello <PDF> & co\nsecond\n");
  // The two source lines become one paragraph here and in Markdown, joined by a space, while the
  // text output keeps the line break.
  EXPECT_EQ(convert("pdf", pdf, "html"),
            "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>in</title>\n</head>\n<body>\n"
            "<p>Hello &lt;PDF&gt; &amp; co second</p>\n</body>\n</html>\n");
  EXPECT_EQ(convert("pdf", pdf, "md"), "Hello \\<PDF> & co second\n");
  const std::string rejected = convert("pdf", "%PDF-1.4\nbroken", "txt");
  EXPECT_TRUE(rejected.starts_with("error: extracting PDF text: pdftotext failed: exit status 1\n")) << rejected;

  // PATH points to a directory without pdftotext until the end of the test, so the conversions
  // that need the tool must come before this line. The message about the missing tool replaces the
  // usual failure for each target that needs text. The last check runs under the same PATH, which
  // shows that copying a PDF to PDF does not look for pdftotext.
  testing_support::ScopedEnv path("PATH", dir_.path());
  for (const char* target : {"txt", "md", "html", "docx"}) {
    EXPECT_EQ(convert("pdf", pdf, target),
              "error: extracting PDF text: PDF text extraction requires 'pdftotext' \xE2\x80\x94 install poppler-utils");
  }
  // Its pages copied into a new PDF need no text.
  EXPECT_TRUE(convert("pdf", pdf, "pdf").starts_with("%PDF-")) << convert("pdf", pdf, "pdf");
}

}  // namespace
