// What libraries print to stderr on a thread that collects it is kept, in
// our words; elsewhere stderr still reaches descriptor 2.
#include "base/library_messages.h"

#include "testing/scratch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace {

TEST(LibraryMessages, KeepsOnlyTheCollectingThreadsMessages) {
  testing_support::ScratchDir dir;
  // The routed stream writes to descriptor number 2, so the dup2 below redirects it as well.
  console::routeLibraryMessages();
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int into = ::open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(into, 0);
  ::dup2(into, STDERR_FILENO);
  ::close(into);
  std::string kept;
  {
    console::LibraryMessages said;
    std::fprintf(stderr, "[ERROR] workbook_close(): Error creating '%s'. System error = %s\n", "x.xlsx", "Permission denied");
    std::fprintf(stderr, "[WARNING]: chart_xxx: 'type' must be specified\n");
    // Joined inside the scope, so this line is printed while the main thread is collecting; it
    // must still reach the file because the pointer is per thread.
    std::thread([] { std::fprintf(stderr, "another thread\n"); }).join();
    kept = said.text();
  }
  std::fprintf(stderr, "after\n");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_EQ(kept, "Error creating 'x.xlsx'. System error = Permission denied; chart_xxx: 'type' must be specified");
  // The file holds no collected line, and "after" shows that the end of the scope restored normal
  // output.
  EXPECT_EQ(dir.read("stderr"), "another thread\nafter\n");
}

}  // namespace
