/*
 * Turns SIGTERM, SIGINT and SIGHUP into a request that running work polls, and keeps a fixed table
 * of temporary files a second signal deletes. The first signal only counts and writes a wake byte.
 * A signal arriving while the count is above zero removes every registered file, restores the
 * default action, unblocks the signal and re-raises it, so the process ends by that signal. Slots
 * are claimed with a compare-exchange and marked registered only after the name is copied, so the
 * handler never reads a half-written name.
 */
#include "platform/Termination.h"

#include "platform/Exceptions.h"

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace zpc::platform {

namespace {

constexpr int kSlots = 64;
constexpr int kNameMax = 256;

struct Slot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 registered
    int dirFd = -1;
    char name[kNameMax] = {};
};

Slot gSlots[kSlots];
volatile std::sig_atomic_t gSignals = 0;
int gWakeFd = -1;

// Only slots in state 2 are touched: a slot being filled may hold a partial name.
void removeRegistered() {
    for (Slot& slot : gSlots)
        if (slot.state.load() == 2) ::unlinkat(slot.dirFd, slot.name, 0);
}

void onTerminationSignal(int signal) {
    const int saved = errno;
    if (gSignals > 0) {
        // The work did not reach a yield point in time: end now.
        removeRegistered();
        // Ended by the signal itself, as a shell expects.
        ::signal(signal, SIG_DFL);
        sigset_t own;
        sigemptyset(&own);
        sigaddset(&own, signal);
        ::sigprocmask(SIG_UNBLOCK, &own, nullptr);
        ::raise(signal);
        ::_exit(1);
    }
    gSignals = gSignals + 1;
    if (gWakeFd >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(gWakeFd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

void installTerminationHandlers(int wakeFd) {
    gWakeFd = wakeFd;
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &sa, nullptr);
}

bool terminationRequested() {
    return gSignals > 0;
}

void throwIfTerminationRequested() {
    if (gSignals > 0) throw CancelledException(QStringLiteral("Interrupted"));
}

void clearTerminationRequest() {
    gSignals = 0;
}

int registerTemporary(int dirFd, const char* name) {
    // A name of kNameMax bytes or more gets no slot, because strcpy needs room for the terminating
    // null.
    if (std::strlen(name) >= size_t(kNameMax)) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (!gSlots[i].state.compare_exchange_strong(expected, 1)) continue;
        gSlots[i].dirFd = dirFd;
        std::strcpy(gSlots[i].name, name);
        gSlots[i].state.store(2);
        return i;
    }
    return -1;
}

void unregisterTemporary(int slot) {
    if (slot >= 0 && slot < kSlots) gSlots[slot].state.store(0);
}

}  // namespace zpc::platform
