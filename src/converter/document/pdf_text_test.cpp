/*
 * Tests PDF text extraction both with the installed pdftotext and with shell scripts of that name
 * in a scratch folder. Passing the folder as the search path makes the extractor pick up the
 * script, which lets a test record arguments or force a failure. The cases cover the output, the
 * arguments, the errors and both bounds.
 */
#include "converter/document/pdf_text.h"

#include "converter/document/text_pdf.h"
#include "testing/fake_program.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

using testing_support::ScratchDir;

TEST(PdfText, OutputOfPdftotextUntouched) {
  ScratchDir dir;
  const std::string pdf = dir.file("a.pdf");
  ASSERT_TRUE(converter::textToPDF("first line\nsecond line", pdf));
  auto text = converter::extractPDFText(pdf);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "first line\nsecond line\n\n\f");
}

// The script logs its arguments and writes to both output streams, so "out\nerr\n" shows that the
// two are combined. Only a path that itself begins with "-" gains "./"; a dash after a folder is
// left alone.
TEST(PdfText, PassesThePathAndADashAndAProtectedRelativePath) {
  ScratchDir dir;
  const std::string log = dir.file("args.log");
  testing_support::writeScript(dir.path(), "pdftotext", testing_support::recordArgs(log, "echo out; echo err >&2"));
  for (const auto& [path, first] : {std::pair<std::string, std::string>{"-x.pdf", "./-x.pdf"},
                                    {"docs/-y.pdf", "docs/-y.pdf"},
                                    {"/abs/-z.pdf", "/abs/-z.pdf"}}) {
    auto text = converter::extractPDFText(path, dir.path());
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "out\nerr\n");
    EXPECT_EQ(testing_support::readFile(log), first + "\n-\n");
  }
}

TEST(PdfText, Failures) {
  ScratchDir dir;
  // The scratch folder is still empty, so the lookup finds no program and the PDF itself is never
  // needed.
  auto missing = converter::extractPDFText(dir.file("a.pdf"), dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "PDF text extraction requires 'pdftotext' \xE2\x80\x94 install poppler-utils");

  const std::string bad = dir.write("bad.pdf", "%PDF-1.4\nnot really a pdf\n");
  auto rejected = converter::extractPDFText(bad);
  ASSERT_FALSE(rejected);
  EXPECT_TRUE(rejected.error().text().starts_with("pdftotext failed: exit status 1\n")) << rejected.error().text();
  EXPECT_NE(rejected.error().text().find("Error"), std::string::npos) << rejected.error().text();
  // The underlying error stays reachable as the cause, apart from the longer message.
  ASSERT_NE(rejected.error().cause(), nullptr);
  EXPECT_EQ(rejected.error().cause()->text(), "exit status 1");
}

TEST(PdfText, BoundedInTime) {
  ScratchDir dir;
  const std::string pidFile = dir.file("pid");
  // The script waits on a background sleep and stores its pid, so the test can check that the
  // script's child is ended too, not just the script.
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
  auto text = converter::extractPDFText(dir.write("a.pdf", "%PDF"), dir.path(),
                                        process::Bounds{std::chrono::seconds(60), uint64_t(512) << 20});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "pdftotext failed under its 512 MB memory bound: Out of memory\n");
}

}  // namespace
