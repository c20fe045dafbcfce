// Every document pair of the catalogue converts a typical input of each
// source kind, and the output holds the input's words.
#include "base/files.h"
#include "converter/document/docx.h"
#include "converter/document/document.h"
#include "converter/document/epub.h"
#include "converter/document/pptx.h"
#include "converter/document/text_pdf.h"
#include "catalogue/catalogue.h"
#include "process/process.h"
#include "testing/pdf_tools.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using testing_support::readFile;
using testing_support::ScratchDir;

// Alpha and Beta are the words the test searches for in each text output, so each input built
// below must carry both. Beta is bold here; a Markdown output may keep the asterisks around it
// without breaking the search.
constexpr std::string_view kMarkdown =
    "# Alpha Report\n\nIntro **Beta** paragraph with a [link](https://example.com/).\n\n"
    "- item one\n- item two\n\n| Col A | Col B |\n|---|---|\n| c1 | c2 |\n";
constexpr std::string_view kHTML =
    "<html><head><title>T</title></head><body><h1>Alpha Report</h1><p>Intro <b>Beta</b> paragraph</p>"
    "<ul><li>item one</li></ul><table><tr><td>c1</td><td>c2</td></tr></table></body></html>";

// What ImageMagick says of a picture: its format and whether anything is drawn on it ("PNG 1").
std::string pictureOf(const std::string& path) {
  // The expression is 1 when the mean brightness lies below full white: a page with text on it
  // prints "PNG 1", a blank white one "PNG 0".
  const process::Result r = process::run({"identify", {"-format", "%m %[fx:mean<1]", path}});
  return r.status ? r.output : "<identify failed: " + r.messages() + ">";
}

// The keys also pick the targets that are checked as pictures instead of being searched for words.
// The values are the format names identify prints, such as JPEG for jpg.
const std::map<std::string, std::string> kPictures = {{"png", "PNG"}, {"jpg", "JPEG"}, {"webp", "WEBP"}, {"tiff", "TIFF"}};

// The text of an output, read back by the kind of file it is.
std::string textOf(const std::string& path, const std::string& target) {
  if (target == "pdf") return testing_support::pdfToText(path);
  if (target == "docx") {
    // A reader's error comes back as text in angle brackets, so the word search fails and prints
    // the reason.
    auto text = converter::extractDocxText(path);
    return text ? *text : "<" + text.error().text() + ">";
  }
  if (target == "epub") {
    auto text = converter::readEpub(path, converter::EpubText::kPlain);
    return text ? *text : "<" + text.error().text() + ">";
  }
  if (target == "pptx") {
    auto text = converter::extractPptxText(path);
    return text ? *text : "<" + text.error().text() + ">";
  }
  return readFile(path);
}

// A typical input of each document kind, made by our own writers or by pandoc.
std::map<std::string, std::string> makeInputs(const ScratchDir& dir) {
  // The md input comes first because docx, epub and pptx are made from it. Failures are reported
  // with EXPECT, since ASSERT returns without a value and cannot stand in a function that returns
  // one.
  std::map<std::string, std::string> in;
  in["md"] = dir.write("in/md.md", kMarkdown);
  in["txt"] = dir.write("in/txt.txt", "Alpha Report\n\nIntro Beta paragraph,\nsecond line.\n\nRegion\tSales\n");
  in["html"] = dir.write("in/html.html", kHTML);
  in["htm"] = dir.write("in/htm.htm", kHTML);
  in["rtf"] = dir.write("in/rtf.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Alpha Report\\par Intro {\\b Beta} paragraph\\par}");
  in["pdf"] = dir.file("in/pdf.pdf");
  EXPECT_TRUE(converter::textToPDF("Alpha Report\n\nIntro Beta paragraph\nwrapped line", in["pdf"]));
  in["docx"] = dir.file("in/docx.docx");
  EXPECT_TRUE(converter::convertDocument(converter::conversionOf(in["md"], in["docx"], "docx", "md")));
  for (const char* kind : {"epub", "pptx"}) {
    in[kind] = dir.file(std::string("in/") + kind + "." + kind);
    // pandoc takes the output format from the extension of the -o path.
    const process::Result made = process::run({"/usr/bin/pandoc", {in["md"], "-o", in[kind]}});
    EXPECT_TRUE(made.status) << made.output;
  }
  return in;
}

TEST(DocumentPairs, EveryCataloguePairConverts) {
  ScratchDir dir;
  const auto inputs = makeInputs(dir);
  ASSERT_TRUE(files::makeDirs(dir.file("out")));
  int pairs = 0;
  for (const std::string& ext : catalogue::Extensions()) {
    if (catalogue::DetectCategory(ext) != "document") continue;
    // An extension added to the catalogue without an input above stops the test here, before
    // inputs.at would throw.
    ASSERT_TRUE(inputs.count(ext)) << ext;
    for (const std::string& target : catalogue::GetAvailableFormats(ext)) {
      ++pairs;
      const std::string output = dir.file("out/" + ext + "." + target);
      Status status = converter::convertDocument(converter::conversionOf(inputs.at(ext), output, target, ext));
      ASSERT_TRUE(status) << ext << " -> " << target << ": " << status.error().text();
      // A PDF's one page drawn as a picture holds no text to read back.
      if (auto picture = kPictures.find(target); picture != kPictures.end()) {
        EXPECT_EQ(pictureOf(output), picture->second + " 1") << ext << " -> " << target;
        continue;
      }
      const std::string text = textOf(output, target);
      EXPECT_NE(text.find("Alpha"), std::string::npos) << ext << " -> " << target << ": " << text;
      EXPECT_NE(text.find("Beta"), std::string::npos) << ext << " -> " << target << ": " << text;
      EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF")) << ext << " -> " << target;
    }
  }
  // Pins the size of the catalogue's document part: a pair added or removed must change this
  // number and the same count in document_structure_test.cpp. It also fails if the loop matched
  // nothing.
  EXPECT_EQ(pairs, 51);
}

}  // namespace
