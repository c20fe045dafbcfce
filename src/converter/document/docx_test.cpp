/*
 * Checks the DOCX text reader at two levels: docxBodyText on XML strings built in memory, and
 * extractDocxText on archives written to a scratch directory. The XML is mostly kHead, a body and
 * kTail joined, so a case spells out only what goes inside w:body. Successful cases compare the
 * whole extracted text, and most failing ones the whole error message. The last two tests feed
 * documents whose entities or nesting would grow far beyond their size and expect an error.
 */
#include "converter/document/docx.h"

#include "zip/writer.h"

#include "testing/hostile.h"
#include "testing/scratch.h"
#include "testing/zip_writer.h"

#include <gtest/gtest.h>

namespace {

using testing_support::ScratchDir;
using testing_support::ZipEntry;

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><w:body>";
const std::string kTail = "</w:body></w:document>";

// Puts the markup unescaped into a single run of a single paragraph, so callers write entities
// such as &amp; themselves. Cases that need paragraph properties or several runs spell out their
// own w:p.
std::string paragraph(const std::string& runs) { return "<w:p><w:r>" + runs + "</w:r></w:p>"; }

// Paragraphs are joined by one line feed, w:tab gives a tab, and w:br and w:cr each give a line
// feed. The last case shows that blank paragraphs at either end leave nothing behind: two spaces,
// an empty paragraph, "last" and another empty paragraph come out as just "last".
TEST(DocxText, ParagraphsTabsBreaksAndReferences) {
  struct Case {
    std::string body, text;
  } cases[] = {
      {paragraph("<w:t>One</w:t>") + paragraph("<w:t>Two</w:t>"), "One\nTwo"},
      {paragraph("<w:t>Tom &amp; Jerry &lt;3 &#233;</w:t>"), "Tom & Jerry <3 \xC3\xA9"},
      {paragraph("<w:t xml:space=\"preserve\">a </w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:cr/><w:t>d</w:t>"),
       "a \tb\nc\nd"},
      // Tab stops are not tabs; deleted text, field codes and fallback copies are not text.
      {"<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr><w:r><w:t>x</w:t></w:r>"
       "<w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:r><w:instrText>PAGE</w:instrText></w:r>"
       "<mc:AlternateContent><mc:Choice><w:t>box</w:t></mc:Choice><mc:Fallback><w:t>box</w:t></mc:Fallback></mc:AlternateContent></w:p>",
       "xbox"},
      {paragraph("<w:t>  </w:t>") + "<w:p/>" + paragraph("<w:t>last</w:t>") + "<w:p/>", "last"},
  };
  for (const Case& c : cases) {
    auto text = converter::docxBodyText(kHead + c.body + kTail);
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, c.text) << c.body;
  }
}

// The part name is matched by exact case. The wrongly cased entry stands first, so a lookup that
// ignored case and took the first match would return "wrong case".
TEST(DocxText, ReadsTheMainPartOfTheArchive) {
  ScratchDir dir;
  const std::string path = dir.file("a.docx");
  ASSERT_TRUE(testing_support::writeZip(path, {{"[Content_Types].xml", "<Types/>"},
                                               {"word/Document.xml", kHead + paragraph("<w:t>wrong case</w:t>") + kTail},
                                               {"word/document.xml", kHead + paragraph("<w:t>right</w:t>") + kTail}}));
  auto text = converter::extractDocxText(path);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "right");
}

TEST(DocxText, Errors) {
  ScratchDir dir;
  const std::string notZip = dir.write("plain.docx", "just some text, not a zip archive\n");
  const std::string noMain = dir.file("nomain.docx");
  ASSERT_TRUE(testing_support::writeZip(noMain, {{"word/styles.xml", "<x/>"}}));
  const std::string broken = dir.file("broken.docx");
  ASSERT_TRUE(testing_support::writeZip(broken, {{"word/document.xml", kHead + "<w:p><w:t>unclosed" + kTail}}));
  std::string bombData = testing_support::makeZip({{"word/document.xml", std::string(200, ' '), false}});
  // The entry holds 200 spaces but is made to state 3 << 30 = 3221225472 bytes, the number the
  // expected message carries.
  testing_support::setStatedSize(bombData, 0, 3u << 30);
  const std::string bomb = dir.write("bomb.docx", bombData);

  // Expected messages are built at run time because they contain the scratch path. In the broken
  // case kHead is 217 characters and the unclosed markup 18, so the name inside </w:body> begins
  // at column 238, counted from 1.
  struct Case {
    std::string path, error;
  } cases[] = {
      {dir.file("missing.docx"), "opening docx: open " + dir.file("missing.docx") + ": No such file or directory"},
      {notZip, "opening docx: open " + notZip + ": not a zip archive"},
      {noMain, "word/document.xml not found in docx"},
      {broken, "parsing word/document.xml: mismatched tag at line 1, column 238"},
      {bomb, "zip entry word/document.xml inflates to 3221225472 bytes, past the 2 GiB limit"},
  };
  for (const Case& c : cases) {
    auto text = converter::extractDocxText(c.path);
    ASSERT_FALSE(text) << c.path;
    EXPECT_EQ(text.error().text(), c.error);
  }
}

TEST(DocxText, EntityExpansionIsBounded) {
  // A "billion laughs" document: expat refuses the amplification.
  std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">";
  // Defines b to j, each as ten references to the entity before it. With a at ten characters, j
  // would expand to 10 * 10^9, or ten thousand million characters.
  for (int i = 1; i < 10; ++i) {
    xml += "<!ENTITY ";
    xml += static_cast<char>('a' + i);
    xml += " \"";
    for (int k = 0; k < 10; ++k) {
      xml += '&';
      xml += static_cast<char>('a' + i - 1);
      xml += ';';
    }
    xml += "\">";
  }
  xml += "]><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:p><w:t>&j;</w:t></w:p></w:document>";
  auto text = converter::docxBodyText(xml);
  ASSERT_FALSE(text);
  // Only the prefix is checked, which leaves the parser free in how it words the cause.
  EXPECT_NE(text.error().text().find("parsing word/document.xml: "), std::string::npos);
}

// Elements nest at most 1000 deep; a document nested millions deep (a few
// hundred kilobytes deflated) is refused at that depth, before it costs memory.
TEST(DocxText, NestingIsBounded) {
  ScratchDir dir;
  // The two middle cases sit on either side of the limit: 996 paragraphs and four other levels
  // make exactly 1000 and pass, while 997 make 1001 and are refused.
  struct Case {
    const char* name;
    size_t depth;
    bool refused;
  } cases[] = {{"nested-50.docx", 50, false}, {"nested-1000.docx", 996, false}, {"nested-1001.docx", 997, true},
               {"nested-5m.docx", 5000000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // w:document, w:body, w:r and w:t are four levels; the paragraphs add `depth`.
    std::string xml = kHead;
    // A level costs 5 + 6 = 11 bytes of tags, so 13 per level leaves room and spares the five
    // million level case repeated reallocation.
    xml.reserve(xml.size() + c.depth * 13 + kTail.size() + 16);
    for (size_t i = 0; i < c.depth; ++i) xml += "<w:p>";
    xml += "<w:r><w:t>deep</w:t></w:r>";
    for (size_t i = 0; i < c.depth; ++i) xml += "</w:p>";
    xml += kTail;
    const std::string path = dir.file(c.name);
    Expected<zip::Writer> writer = zip::Writer::create(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->add("[Content_Types].xml", "<Types/>"));
    ASSERT_TRUE(writer->add("word/document.xml", std::move(xml)));
    // The archive is closed before it is read back, because a zip file's central directory is
    // written last.
    ASSERT_TRUE(writer->close());
    testing_support::keepHostile(path, c.name);
    auto text = converter::extractDocxText(path);
    if (c.refused) {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().text(), "parsing word/document.xml: XML nested deeper than 1000 levels");
    } else {
      ASSERT_TRUE(text) << text.error().text();
      EXPECT_EQ(*text, "deep");
    }
  }
}

}  // namespace
