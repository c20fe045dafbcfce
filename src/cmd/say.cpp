/*
 * Both functions write through `console::write`; a failed `Status` ends the run in `sayOut` and is
 * dropped in `sayErr`.
 */
#include "cmd/say.h"

#include "base/console.h"
#include "cmd/interrupts.h"

namespace cmd {

void sayOut(std::FILE* out, std::string_view text) {
  if (Status written = console::write(out, text); !written) endRun(1, written.error().text());
}

void sayErr(std::FILE* err, std::string_view text) {
  Status ignored = console::write(err, text);
  (void)ignored;
}

}  // namespace cmd
