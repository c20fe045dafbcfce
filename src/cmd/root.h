// The program's entry: reads the arguments and prints usage or the version,
// runs a maintenance action, converts in batch, or opens the interactive converter.
#pragma once

#include "cmd/flags.h"

#include <cstdio>
#include <string>
#include <vector>

namespace cmd {

// Writes the usage text and one line feed to `out`.
void printUsage(std::FILE* out);

// Runs the command line `args` (without the program name) and returns the
// exit status; all output goes to `out` and `err`.
int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// Reads the process arguments and runs them; ends the process unless the status is 0.
void Execute(int argc, char** argv);

}  // namespace cmd
