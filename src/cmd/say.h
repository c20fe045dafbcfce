// What the command line prints, through the one console writer: a failed
// write to standard output (closed, full, a reader that went away) ends the
// run as an interrupt does, with status 1 and the reason on standard error;
// a failed write to standard error is let go, since nothing is left to tell.
#pragma once

#include <cstdio>
#include <string_view>

namespace cmd {

// `text` on the run's standard output `out`; on failure the run ends (endRun).
void sayOut(std::FILE* out, std::string_view text);

// `text` on the run's standard error `err`; a failure is ignored.
void sayErr(std::FILE* err, std::string_view text);

}  // namespace cmd
