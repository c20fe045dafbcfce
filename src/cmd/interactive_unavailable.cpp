// Placeholder until the interactive screen lands in this build; delete with its arrival.
#include "cmd/actions.h"

namespace cmd {

int runInteractive(const std::vector<std::string>&, const std::string&, std::FILE* err) {
  std::fputs("Error: the interactive screen is not available in this build (use --to FORMAT)\n", err);
  return 1;
}

}  // namespace cmd
