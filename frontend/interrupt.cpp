#include "interrupt.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t gSignal = 0;
struct sigaction gOldInt;
struct sigaction gOldTerm;
struct sigaction gOldHup;
struct sigaction gOldPipe;
bool gInstalled = false;

void OnSignal(int signal) {
    gSignal = signal;
}

} // namespace

void InstallInterruptHandler() {
    gSignal = 0;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a write blocked on a full pipe returns, and the scan
    // loop sees the flag. SA_RESETHAND: the second signal is not caught.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &gOldInt);
    sigaction(SIGTERM, &action, &gOldTerm);
    // A closed terminal ends the scan the same way, not with a partial file.
    sigaction(SIGHUP, &action, &gOldHup);
    // A reader that goes away (qv70scan | head) must not kill the program in
    // the middle of a scan: the write fails instead and the scan is ended.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &gOldPipe);
    gInstalled = true;
}

void RemoveInterruptHandler() {
    if (!gInstalled) return;
    sigaction(SIGINT, &gOldInt, nullptr);
    sigaction(SIGTERM, &gOldTerm, nullptr);
    sigaction(SIGHUP, &gOldHup, nullptr);
    sigaction(SIGPIPE, &gOldPipe, nullptr);
    gInstalled = false;
}

int InterruptSignal() {
    return gSignal;
}
