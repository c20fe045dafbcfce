// Texts made from the program's own tables, so that they never drift from
// it: the manual page, the bash completion and the README's table of formats.
// The build writes the first two with the docs generator; a test keeps the
// README's table equal to formatsTable.
#pragma once

#include <string>
#include <vector>

namespace cmd {

// The manual page quarvel.1 in roff (man macros).
std::string manPage();

// A bash completion script for quarvel: its flags, the catalogue's targets
// after --to, folders after -d, files after --files-from.
std::string bashCompletion();

// A Markdown table: one row per extension of the catalogue, with its
// category, default target and offered targets.
std::string formatsTable();

// Every target the catalogue offers, each once, in byte order.
std::vector<std::string> allTargets();

}  // namespace cmd
