#pragma once

namespace zpc::platform {

// SIGINT, SIGTERM and SIGHUP end the work in progress: from the signal on,
// every yield point raises CancelledException, so a save passes through the
// same clean-up as a press on Cancel and leaves nothing behind. wakeFd, when
// not -1, gets one byte per signal (an idle event loop learns of it there).
// A second signal does not wait for a yield point: the temporary files of the
// saves in progress are removed at once and the process ends.
void installTerminationHandlers(int wakeFd = -1);

// True once a termination signal arrived.
bool terminationRequested();
// Raises CancelledException when a termination signal arrived.
void throwIfTerminationRequested();
// Forgets a signal (tests, after they sent one).
void clearTerminationRequest();

// The temporary files a signal must not leave behind: a file named `name`
// inside the folder held open as dirFd. Async-signal-safe to remove; the
// table has room for the few files a save writes at one time, and a file that
// finds no room is simply not removed by a second signal. Answers a slot for
// unregisterTemporary, or -1.
int registerTemporary(int dirFd, const char* name);
void unregisterTemporary(int slot);

}  // namespace zpc::platform
