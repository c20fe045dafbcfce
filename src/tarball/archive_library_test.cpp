/*
 * Swaps the library's name for one that cannot be opened, checks that both ways of reading an
 * archive fail with the install hint, then restores the name and reads the same archive in the
 * same process.
 */
#include "tarball/tarball.h"

#include "dynlib/dynlib.h"
#include "testing/archives.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

namespace {

// Without libarchive, reading an archive says what to install and reads nothing.
TEST(ArchiveLibrary, MissingLibrarySaysWhatToInstall) {
  testing_support::ScratchDir dir;
  const std::string path = dir.file("a.tar.gz");
  // A valid archive, so the library is the only thing that can be missing.
  ASSERT_TRUE(testing_support::writeTar(path, {{"quarvel", "x"}}, testing_support::Compression::gzip));
  dynlib::replaceForTests("libarchive.so.13", "libarchive-not-installed.so.0");
  int visited = 0;
  Status walked = tarball::forEach(path, [&](const tarball::Entry&, const tarball::ContentFn&) -> Status {
    ++visited;
    return {};
  });
  Expected<bool> copied = tarball::copyFirst(path, [](const tarball::Entry&) { return true; },
                                             [](std::string_view) -> Status { return {}; });
  // Undone before the assertions: a failing ASSERT leaves the test at once and would keep the
  // replacement for later tests.
  dynlib::replaceForTests("libarchive.so.13", "");
  const std::string want = "Reading release archives needs libarchive13 (apt install libarchive13)";
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().text(), want);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().text(), want);
  EXPECT_EQ(visited, 0);
  // Read again once the name is back.
  Expected<bool> found = tarball::copyFirst(path, [](const tarball::Entry&) { return true; },
                                            [](std::string_view) -> Status { return {}; });
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_TRUE(*found);
}

}  // namespace
