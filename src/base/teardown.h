// What a run leaves behind until it ends: the temporary files it is writing
// and the process groups of the outside programs it started. When the
// program must stop early (the screen quits during a conversion, a signal
// arrives) `shutdown` ends every group and removes every temporary file;
// from then on no temporary file can be created or committed and no program
// started, so nothing appears after the clean-up. Safe on any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace teardown {

// Runs `step` and returns true, unless shutdown has begun (then `step` is
// not run and the answer is false). The steps that create or rename a
// temporary file or start a program run through here, so that shutdown sees
// everything they made: steps on many threads run at once, and shutdown
// waits for those in flight before it cleans up.
bool whileRunning(const std::function<void()>& step);

// Call inside whileRunning's step: the temporary file or process group is
// now live, and cleaned up by shutdown.
void addTemporaryLocked(const std::string& path);
void addGroupLocked(pid_t group);

// Registers a temporary file or folder made by other means (a folder is
// removed with its contents); false when shutdown has begun.
bool addTemporary(const std::string& path);

// The temporary file is gone or has become a result; the group has ended.
void removeTemporary(const std::string& path);
void removeGroup(pid_t group);

// True once shutdown has begun.
bool stopping();

// Sends SIGTERM to every live process group, waits at most `grace` for them
// to end, sends SIGKILL to those left, then removes every temporary file.
// Only the first call does the work; a later call returns once it is done.
void shutdown(std::chrono::milliseconds grace = std::chrono::seconds(2));

// True while a member of the process group still runs (ended members that
// are not yet reaped do not count).
bool groupAlive(pid_t group);

// Ends one process group as shutdown does: SIGTERM, at most `grace` of
// waiting, then SIGKILL. `alive` tells whether any member is left (the
// caller reaps its own children meanwhile).
void endGroup(pid_t group, std::chrono::milliseconds grace, const std::function<bool()>& alive);

}  // namespace teardown
