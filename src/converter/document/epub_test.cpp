/*
 * Builds small EPUB archives in memory and compares the reader's text or error with what is
 * expected. page and package make the parts, book assembles them into a complete archive, and
 * textOf runs the reader on it; the refusal cases start from a good book and spoil one thing. The
 * last test instead has pandoc write a real book to a scratch directory and converts that from
 * file to file.
 */
#include "converter/document/epub.h"

#include "converter/document/document.h"
#include "process/process.h"
#include "testing/scratch.h"
#include "testing/zip_writer.h"

#include <gtest/gtest.h>

namespace {

using testing_support::makeZip;
using testing_support::ScratchDir;
using testing_support::ZipEntry;

// Puts the package document in a folder, so the manifest's hrefs have to be resolved against OEBPS
// and not against the archive's root.
const std::string kContainer =
    "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
    "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>";

// Both arguments go in as raw XML, so they must be well formed unless a test wants a parse error.
std::string package(const std::string& manifest, const std::string& spine) {
  return "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\"><manifest>" + manifest +
         "</manifest><spine>" + spine + "</spine></package>";
}

// The title and the style rule sit in the head, so either of them showing up in a result means
// that more than the body was read.
std::string page(const std::string& title, const std::string& body) {
  return "<?xml version=\"1.0\"?><!DOCTYPE html><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" + title +
         "</title><style>p{}</style></head><body>" + body + "</body></html>";
}

// Each kind of item the reader treats differently: c2's href is percent-encoded and has a
// fragment, yet must find "text/two b.xhtml"; nav is marked as navigation; pic is no page at all.
const std::string kManifest =
    "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
    "<item id=\"c1\" href=\"text/one.xhtml\" media-type=\"application/xhtml+xml\"/>"
    "<item id=\"c2\" href=\"text/two%20b.xhtml#start\" media-type=\"application/xhtml+xml\"/>"
    "<item id=\"c3\" href=\"text/notes.xhtml\" media-type=\"application/xhtml+xml\"/>"
    "<item id=\"pic\" href=\"p.png\" media-type=\"image/png\"/>";

// Holds a file for each manifest entry whatever the spine names, so a test can choose its chapters
// by the package document alone.
std::vector<ZipEntry> book(const std::string& opf) {
  return {{"mimetype", "application/epub+zip", false},
          {"META-INF/container.xml", kContainer},
          {"OEBPS/content.opf", opf},
          {"OEBPS/nav.xhtml", page("Nav", "<nav><ol><li>contents</li></ol></nav>")},
          {"OEBPS/text/one.xhtml", page("Ignored title", "<h1>First</h1><p>one &amp; <strong>bold</strong></p>")},
          {"OEBPS/text/two b.xhtml", page("T2", "<h2>Second</h2><p>two<br/>lines</p>")},
          {"OEBPS/text/notes.xhtml", page("T3", "<p>aside</p>")},
          {"OEBPS/p.png", "not really"}};
}

// Folds an error into the returned string, whether from opening the archive or from reading it, so
// that one comparison covers success and failure.
std::string textOf(const std::vector<ZipEntry>& entries, converter::EpubText form = converter::EpubText::kPlain) {
  auto archive = zip::Archive::fromMemory(makeZip(entries));
  if (!archive) return "error: " + archive.error().text();
  auto text = converter::epubArchiveText(*archive, form);
  return text ? *text : "error: " + text.error().text();
}

TEST(EpubSource, SpineOrderWithoutNavigationOrNonLinearItems) {
  // The spine names c2 before c1, against the manifest's order, and mixes in the navigation page,
  // a picture and a non-linear item, none of which may leave a trace in the text.
  const auto entries = book(package(kManifest,
                                    "<itemref idref=\"nav\"/><itemref idref=\"c2\"/><itemref idref=\"pic\"/>"
                                    "<itemref idref=\"c3\" linear=\"no\"/><itemref idref=\"c1\"/>"));
  // Blocks within a chapter are one line feed apart and chapters two.
  EXPECT_EQ(textOf(entries), "Second\ntwo\nlines\n\nFirst\none & bold");
  // Markdown as htmlToMarkdown gives it: "&amp;" stays as written.
  EXPECT_EQ(textOf(entries, converter::EpubText::kMarkdown), "## Second\n\ntwo\nlines\n\n# First\n\none &amp; **bold**");
}

TEST(EpubSource, BadPackagesAreRefused) {
  std::string many;
  // One more than kMaxSpineItems. They all name the same small chapter, so the count is reached
  // long before the byte limit.
  for (int i = 0; i < 10001; ++i) many += "<itemref idref=\"c1\"/>";
  // Entity a is 10 characters and the seven after it each repeat the one before ten times, so &h;
  // would expand to 100 million characters.
  const std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
      "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]><package>&h;</package>";
  // Takes the entries by value, so `good` is unchanged for the next case.
  auto without = [](std::vector<ZipEntry> entries, const std::string& name) {
    std::erase_if(entries, [&](const ZipEntry& e) { return e.name == name; });
    return entries;
  };
  // Replaces the content of an entry that is already there; a name not in the book changes
  // nothing.
  auto with = [](std::vector<ZipEntry> entries, const std::string& name, const std::string& content) {
    for (ZipEntry& e : entries) {
      if (e.name == name) e.content = content;
    }
    return entries;
  };
  const auto good = book(package(kManifest, "<itemref idref=\"c1\"/>"));
  // Each case breaks one step of the way from the container to the chapter. The path with "../../"
  // climbs out of OEBPS and then above the root. The cut-off package has 19 characters, so its
  // error is reported at column 20.
  struct Case {
    std::vector<ZipEntry> entries;
    std::string error;
  } cases[] = {
      {without(good, "META-INF/container.xml"), "META-INF/container.xml not found in epub"},
      {with(good, "META-INF/container.xml", "<container/>"), "the container names no package document"},
      {without(good, "OEBPS/content.opf"), "package document OEBPS/content.opf not found in epub"},
      {book(package(kManifest + "<item id=\"out\" href=\"../../etc/passwd\" media-type=\"application/xhtml+xml\"/>",
                    "<itemref idref=\"out\"/>")),
       "spine item out points outside the package"},
      {book(package(kManifest + "<item id=\"abs\" href=\"file:///etc/passwd\" media-type=\"application/xhtml+xml\"/>",
                    "<itemref idref=\"abs\"/>")),
       "spine item abs points outside the package"},
      {book(package(kManifest + "<item id=\"self\" href=\"./content.opf\" media-type=\"application/xhtml+xml\"/>",
                    "<itemref idref=\"self\"/>")),
       "spine item self is the package document"},
      {book(package(kManifest, "<itemref idref=\"ghost\"/>")), "spine item ghost has no manifest entry"},
      {without(good, "OEBPS/text/one.xhtml"), "spine item c1: OEBPS/text/one.xhtml not found in epub"},
      {book(package(kManifest, many)), "EPUB spine of more than 10000 items"},
      {with(good, "OEBPS/content.opf", "<package><manifest>"),
       "parsing OEBPS/content.opf: no element found at line 1, column 20"},
  };
  for (const Case& c : cases) EXPECT_EQ(textOf(c.entries), "error: " + c.error);
  // One chapter of 1 MiB named 300 times: refused by the bytes the spine
  // names, counted before each item is read, not only by its count.
  std::string chapter(1 << 20, 'a');
  uint32_t seed = 3;
  // Varied letters keep the chapter from compressing so well that the zip reader's ratio limit,
  // tested further down, would refuse it first. The unsigned arithmetic wraps, and the fixed seed
  // gives the same letters on each run.
  for (char& c : chapter) c = static_cast<char>('a' + ((seed = seed * 1103515245u + 12345u) >> 16) % 26);
  std::string repeated;
  // The page is slightly over 1 MiB, so the 256th mention already passes the 256 MiB limit, while
  // 300 items are far below the limit on their number.
  for (int i = 0; i < 300; ++i) repeated += "<itemref idref=\"c1\"/>";
  EXPECT_EQ(textOf(with(book(package(kManifest, repeated)), "OEBPS/text/one.xhtml", page("big", "<p>" + chapter + "</p>"))),
            "error: too large: the spine names more than 268435456 bytes of items");
  // One repeated letter deflates to less than a thousandth of its size. The compressed size is
  // part of the message, so the test compares just the beginning.
  const std::string zipBomb = textOf(with(good, "OEBPS/text/one.xhtml", std::string(3000000, 'a')));
  EXPECT_TRUE(zipBomb.starts_with("error: zip entry OEBPS/text/one.xhtml inflates to 3000000 bytes, more than 1000 times its "))
      << zipBomb;
  const std::string bombed = textOf(with(good, "OEBPS/content.opf", bomb));
  EXPECT_TRUE(bombed.starts_with("error: parsing OEBPS/content.opf: limit on input amplification factor (from DTD and entities) breached"))
      << bombed;
}

TEST(EpubSource, BookWrittenByPandocConverts) {
  ScratchDir dir;
  const std::string md = dir.write("b.md", "# Chapter One\n\nIt *begins* & goes.\n\n# Chapter Two\n\nIt ends.\n");
  const std::string epub = dir.file("b.epub");
  const process::Result made = process::run({"/usr/bin/pandoc", {md, "-o", epub}});
  // Without pandoc at that path the test fails here instead of being skipped; the rest needs the
  // book it writes.
  ASSERT_TRUE(made.status) << made.output;
  struct Case {
    std::string target, output;
  } cases[] = {
      {"txt", "Chapter One\n\nIt begins & goes.\n\nChapter Two\n\nIt ends.\n"},
      // The chapters go through the HTML reader: headings with attributes stay headings.
      {"md", "# Chapter One\n\nIt *begins* & goes.\n\n# Chapter Two\n\nIt ends.\n"},
      {"html", "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Chapter One</title>\n</head>\n<body>\n"
               "<h1 id=\"h1\">Chapter One</h1>\n<p>It <em>begins</em> &amp; goes.</p>\n"
               "<h1 id=\"h2\">Chapter Two</h1>\n<p>It ends.</p>\n</body>\n</html>\n"},
  };
  for (const Case& c : cases) {
    const std::string out = dir.file("out." + c.target);
    // Streams the target so that a failure says which of the formats went wrong.
    ASSERT_TRUE(converter::convertDocument(converter::conversionOf(epub, out, c.target, "epub"))) << c.target;
    EXPECT_EQ(testing_support::readFile(out), c.output) << c.target;
  }
}

}  // namespace
