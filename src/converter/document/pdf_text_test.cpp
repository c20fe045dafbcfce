/*
 * Checks the PDF text extraction both against the installed pdftotext and against shell scripts
 * put in its place. Tests with a script write it to a scratch directory and pass that directory as
 * the search path, which lets them fix the tool's output, exit status and running time. Tests
 * without one need poppler on the process's PATH and compare its real output.
 */
#include "converter/document/pdf_text.h"

#include "converter/document/text_pdf.h"
#include "testing/fake_program.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using testing_support::ScratchDir;

// Makes a real PDF with textToPDF first, so the expected text also shows what pdftotext adds: the
// closing line feeds and the form feed that ends the page.
TEST(PdfText, OutputOfPdftotextUntouched) {
  ScratchDir dir;
  const std::string pdf = dir.file("a.pdf");
  ASSERT_TRUE(converter::textToPDF("first line\nsecond line", pdf));
  auto text = converter::extractPDFText(pdf);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "first line\nsecond line\n\n\f");
}

TEST(PdfText, PassesThePathAndADashAndAProtectedRelativePath) {
  ScratchDir dir;
  const std::string log = dir.file("args.log");
  // The script records its arguments, then writes to both streams, so one run shows what was
  // passed and which stream is returned.
  testing_support::writeScript(dir.path(), "pdftotext", testing_support::recordArgs(log, "echo out; echo err >&2"));
  // Only a path that begins with a dash needs the "./"; a dash after a folder cannot be taken for
  // an option, so the other two must arrive unchanged.
  for (const auto& [path, first] : {std::pair<std::string, std::string>{"-x.pdf", "./-x.pdf"},
                                    {"docs/-y.pdf", "docs/-y.pdf"},
                                    {"/abs/-z.pdf", "/abs/-z.pdf"}}) {
    auto text = converter::extractPDFText(path, dir.path());
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "out\n");  // what it says on its error stream is not text
    EXPECT_EQ(testing_support::readFile(log), first + "\n-\n");
  }
}

// A page whose text names a font its resources do not hold: pdftotext
// complains on its error stream ("Syntax Error: Unknown font tag 'F9'")
// and still gives the text of the font that is there.
std::string pdfWithAMissingFont() {
  const std::string content = "BT /F1 12 Tf 72 712 Td (Kept words) Tj ET BT /F9 12 Tf 72 690 Td (Lost) Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The cross-reference table needs the byte offset at which each object begins, so it is noted
    // before the object is appended.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The table counts the free entry 0 as well: five objects give "0 6" here and /Size 6 in the
  // trailer.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  // Each entry must be exactly 20 bytes, which is why the offset is padded to ten digits and a
  // space stands before the line feed.
  for (size_t at : offsets) pdf += fmt::format("{:010} 00000 n \n", at);
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

TEST(PdfText, WarningsStayOutOfTheText) {
  ScratchDir dir;
  const std::string pdf = dir.write("warned.pdf", pdfWithAMissingFont());
  auto text = converter::extractPDFText(pdf);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "Kept words\n\n\f");
}

TEST(PdfText, Failures) {
  ScratchDir dir;
  // The scratch directory is empty, so the program lookup fails. The PDF does not exist either,
  // but the lookup comes first and decides the error.
  auto missing = converter::extractPDFText(dir.file("a.pdf"), dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "PDF text extraction requires 'pdftotext' \xE2\x80\x94 install poppler-utils");

  const std::string bad = dir.write("bad.pdf", "%PDF-1.4\nnot really a pdf\n");
  auto rejected = converter::extractPDFText(bad);
  ASSERT_FALSE(rejected);
  EXPECT_TRUE(rejected.error().text().starts_with("pdftotext failed: exit status 1\n")) << rejected.error().text();
  EXPECT_NE(rejected.error().text().find("Error"), std::string::npos) << rejected.error().text();
  ASSERT_NE(rejected.error().cause(), nullptr);
  EXPECT_EQ(rejected.error().cause()->text(), "exit status 1");
}

TEST(PdfText, BoundedInTime) {
  ScratchDir dir;
  const std::string pidFile = dir.file("pid");
  // The script leaves a sleeping child of its own and writes down its pid, so the test can see
  // whether the time limit ends the whole family of processes and not just the script.
  testing_support::writeScript(dir.path(), "pdftotext", "sleep 30 & echo $! > '" + pidFile + "'; wait");
  auto text = converter::extractPDFText(dir.write("a.pdf", "%PDF"), dir.path(),
                                        process::Bounds{std::chrono::seconds(1), 0});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "pdftotext took longer than 1 s");
  const int child = testing_support::pidIn(pidFile);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(testing_support::processEnded(child));
}

TEST(PdfText, BoundedInMemory) {
  ScratchDir dir;
  // Stands in for a pdftotext whose allocation is refused.
  testing_support::writeScript(dir.path(), "pdftotext", "echo 'Out of memory'; exit 1");
  // The bound of 512 << 20 bytes must come back as "512 MB", and the script's exit status 1 must
  // be reported as a memory failure, not as "exit status 1".
  auto text = converter::extractPDFText(dir.write("a.pdf", "%PDF"), dir.path(),
                                        process::Bounds{std::chrono::seconds(60), uint64_t(512) << 20});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "pdftotext failed under its 512 MB memory bound: Out of memory\n");
}

}  // namespace
