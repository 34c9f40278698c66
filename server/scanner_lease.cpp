// The scanner's holder, its job timeout and the feeder's last answer.
#include "scanner_lease.h"

#include "scanner_queries.h"

namespace {

// Keeps one global record of who holds the scanner, with user and holder set and cleared together.
// No timer runs: an idle job is dropped only when ScannerHolder is next called, which TakeScanner
// does first.
struct ScannerLease {
    bool hasFeeder;
    int jobTimeout;
    ScannerUser user;
    const LeaseHolder* holder;
    int feederLoaded;
};

ScannerLease gLease{false, 0, ScannerUser::kNobody, nullptr, -1};

bool PageUnderWay() {
    return gLease.holder && gLease.holder->scanning();
}

} // namespace

void StartScannerLease(bool hasFeeder, int jobTimeout) {
    gLease = ScannerLease{hasFeeder, jobTimeout, ScannerUser::kNobody, nullptr, -1};
}

int LeaseJobTimeout() {
    return gLease.jobTimeout;
}

void StopScannerLease() {
    gLease.user = ScannerUser::kNobody;
    gLease.holder = nullptr;
}

ScannerUser ScannerHolder() {
    const LeaseHolder* holder = gLease.holder;
    if (!holder) return ScannerUser::kNobody;
    if (holder->scanning() || (holder->waiting && holder->waiting())) return gLease.user;
    // With a timeout of 120, a client quiet for 120 seconds keeps the scanner; at 121 it is
    // dropped.
    if (time(nullptr) - holder->lastActivity() <= gLease.jobTimeout) return gLease.user;
    // Cleared before dropped() runs, so a ReleaseScanner from that callback finds nobody and does
    // nothing.
    gLease.user = ScannerUser::kNobody;
    gLease.holder = nullptr;
    holder->dropped();
    return ScannerUser::kNobody;
}

bool TakeScanner(ScannerUser user, const LeaseHolder* holder) {
    if (ScannerHolder() != ScannerUser::kNobody) return false;
    gLease.user = user;
    gLease.holder = holder;
    return true;
}

void ReleaseScanner(ScannerUser user) {
    if (gLease.user != user) return;
    gLease.user = ScannerUser::kNobody;
    gLease.holder = nullptr;
}

int FeederState() {
    if (!gLease.hasFeeder) return -1;
    // The scan owns the device during a page, so the last answer is given instead of a query.
    if (PageUnderWay()) return gLease.feederLoaded;
    ClientError error;
    gLease.feederLoaded = FeederLoaded(&error);
    return gLease.feederLoaded;
}

void NoteFeederEmpty() {
    gLease.feederLoaded = 0;
}
