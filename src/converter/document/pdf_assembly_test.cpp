// A PDF split by --pages into a new PDF: exactly those pages, copied (their
// text and their streams as they were), what the catalogue held and the
// pages do not carry named, and documents that cannot be copied refused with
// nothing written.
#include "converter/document/pdf_assembly.h"

#include "process/process.h"
#include "testing/hostile.h"
#include "testing/pdf_tools.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace converter {
namespace {

using testing_support::listDir;
using testing_support::pdfToText;
using testing_support::runQuarvel;
using testing_support::ScratchDir;
using testing_support::textPagesPDF;

std::string pageCount(const std::string& pdf) {
  process::Result r = process::run({"qpdf", {"--show-npages", pdf}});
  return r.status ? r.output : "<qpdf failed: " + r.messages() + ">";
}

TEST(PdfSplit, PagesGivesANewPdfOfThosePagesCopiedAsTheyAre) {
  ScratchDir dir;
  dir.write("d.pdf", textPagesPDF({"Page one", "Page two", "Page three", "Page four", "Page five"}));
  std::string out, err;
  ASSERT_EQ(runQuarvel({"d.pdf", "--to", "pdf", "--pages", "5,2-3"}, dir.path(), &out, &err), 0) << err;
  EXPECT_EQ(out, "d.pdf -> d_converted.pdf\n");
  EXPECT_EQ(err.find("warning"), std::string::npos) << err;
  EXPECT_EQ(pageCount(dir.file("d_converted.pdf")), "3\n");
  EXPECT_EQ(pdfToText(dir.file("d_converted.pdf")), "Page two\n\fPage three\n\fPage five\n\f");
  // The content streams are the input's, byte for byte.
  const std::string copy = dir.read("d_converted.pdf");
  for (std::string page : {"two", "three", "five"})
    EXPECT_NE(copy.find("stream\nBT /F1 24 Tf 72 700 Td (Page " + page + ") Tj ET"), std::string::npos) << page;
  EXPECT_EQ(copy.find("(Page one)"), std::string::npos);
  // Without --pages every page; the same input gives the same bytes.
  ASSERT_EQ(runQuarvel({"d.pdf", "--to", "pdf", "-o", "all.pdf"}, dir.path(), &out, &err), 0) << err;
  ASSERT_EQ(runQuarvel({"d.pdf", "--to", "pdf", "-o", "again.pdf"}, dir.path(), &out, &err), 0) << err;
  EXPECT_EQ(pageCount(dir.file("all.pdf")), "5\n");
  EXPECT_EQ(dir.read("all.pdf"), dir.read("again.pdf"));
}

TEST(PdfSplit, WhatThePagesDoNotCarryIsNamed) {
  ScratchDir dir;
  // Objects 8 on: the outline with one entry, a form of one text field, attachments' name tree.
  const std::vector<std::string> more = {
      "<< /Type /Outlines /First 9 0 R /Last 9 0 R /Count 1 >>",
      "<< /Title (One) /Parent 8 0 R /Dest [4 0 R /Fit] >>",
      "<< /FT /Tx /T (name) /Rect [72 600 300 620] /Subtype /Widget /P 4 0 R >>",
  };
  dir.write("full.pdf", textPagesPDF({"One", "Two"},
                                     "/Outlines 8 0 R /AcroForm << /Fields [10 0 R] >> "
                                     "/Names << /Dests << /Names [] >> /EmbeddedFiles << /Names [] >> >>",
                                     more));
  dir.write("bare.pdf", textPagesPDF({"One", "Two"}, "/Outlines << /Count 0 >> /AcroForm << /Fields [] >>"));
  std::string out, err;
  ASSERT_EQ(runQuarvel({"full.pdf", "bare.pdf", "--to", "pdf", "--pages", "2"}, dir.path(), &out, &err), 0) << err;
  EXPECT_EQ(out, "full.pdf -> full_converted.pdf\nbare.pdf -> bare_converted.pdf\n");
  EXPECT_NE(err.find("full.pdf: warning: not kept: bookmarks, form fields (their widgets stay as drawn), "
                     "named link targets, attachments\n"),
            std::string::npos) << err;
  EXPECT_EQ(err.find("bare.pdf: warning"), std::string::npos) << err;
  EXPECT_EQ(pdfToText(dir.file("full_converted.pdf")), "Two\n\f");
}

TEST(PdfSplit, DocumentsThatCannotBeCopiedFailAndLeaveNothing) {
  ScratchDir dir;
  dir.write("d.pdf", textPagesPDF({"1", "2", "3"}));
  process::Result locked = process::run(
      {"qpdf", {"--encrypt", "secret", "secret", "256", "--", "d.pdf", "locked.pdf"}, std::nullopt, dir.path()});
  ASSERT_TRUE(locked.status) << locked.messages();
  dir.write("cut.pdf", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  // Many pages: a few of them split at once, all of them refused past the bound, both quickly.
  std::vector<std::string> many(100000, "x");
  testing_support::keepHostile(dir.write("many.pdf", textPagesPDF(many)), "pdf-split-many-pages.pdf");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"d.pdf", "--pages", "2-9"}, "d.pdf: --pages: no page 4; the input has 3 pages\n"},
      {{"locked.pdf", "--pages", "1"}, "locked.pdf: pdf: invalid password\n"},
      {{"cut.pdf", "--pages", "1"}, "cut.pdf: pdf: "},
      {{"many.pdf"}, "many.pdf: pdf: 100000 pages or more; at most 20000 are copied into one document\n"},
  };
  for (const auto& [args, line] : cases) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--to", "pdf"});
    std::string out, err;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(runQuarvel(all, dir.path(), &out, &err), 1) << line;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60)) << line;
    EXPECT_TRUE(err.starts_with(line)) << err;
  }
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"cut.pdf", "d.pdf", "locked.pdf", "many.pdf"}));
  std::string out, err;
  ASSERT_EQ(runQuarvel({"many.pdf", "--to", "pdf", "--pages", "99999-100000", "-o", "two.pdf"}, dir.path(), &out, &err), 0) << err;
  EXPECT_EQ(pageCount(dir.file("two.pdf")), "2\n");
}

}  // namespace
}  // namespace converter
