// Test support: small executable shell scripts standing in for outside programs.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// Writes `dir`/`name` as "#!/bin/sh\n" + body with permission bits 0755 and returns its path.
std::string writeScript(const std::string& dir, std::string_view name, std::string_view body);

// A script body that writes each of its arguments on a line of its own to
// `logPath` (so a test can compare the argument list exactly), then runs `then`.
std::string recordArgs(const std::string& logPath, std::string_view then = "exit 0");

// True once the process `pid` has ended (reaped or not), waiting up to a second.
bool processEnded(int pid);

// The process id written to `path` by a fake program ("echo $! > PATH"), or 0.
int pidIn(const std::string& path);

}  // namespace testing_support
