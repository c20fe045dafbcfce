// The docs generator the build runs: writes the manual page, the bash
// completion or the README's table of formats, made from the program's own
// tables, to the named file.
#include "base/console.h"
#include "base/files.h"
#include "cmd/docs.h"

#include <fmt/format.h>

#include <string_view>

int main(int argc, char** argv) {
  if (argc != 3) {
    Status said = console::print(stderr, "usage: {} man|bash-completion|formats-table OUTPUT\n", argc > 0 ? argv[0] : "quarvel_docs");
    (void)said;
    return 1;
  }
  const std::string_view what = argv[1];
  std::string text;
  if (what == "man") {
    text = cmd::manPage();
  } else if (what == "bash-completion") {
    text = cmd::bashCompletion();
  } else if (what == "formats-table") {
    text = cmd::formatsTable();
  } else {
    Status said = console::print(stderr, "unknown document: {}\n", what);
    (void)said;
    return 1;
  }
  if (Status written = files::writeWholeFile(argv[2], text); !written) {
    Status said = console::print(stderr, "{}\n", written.error());
    (void)said;
    return 1;
  }
  return 0;
}
