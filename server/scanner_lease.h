// The one owner of the scanner in qv70d: which job holds it (an eSCL job or
// the scan page's), the busy answer both protocols give, and the feeder's
// state, asked of the device only while no page is under way. Every call
// comes from the one thread that serves HTTP.
#pragma once

#include <ctime>

enum class ScannerUser { kNobody, kEscl, kPage };

// What the lease asks of the job that holds the scanner.
struct LeaseHolder {
    // A page is under way: the scan owns the device.
    bool (*scanning)();
    // The client is bound to come back (an event stream is open); null for never.
    bool (*waiting)();
    // The last time its client asked for the job.
    time_t (*lastActivity)();
    // The job is dropped for its client went quiet past the job timeout:
    // it ends its job (the lease is released already).
    void (*dropped)();
};

// The busy answer: 503, this reason and Retry-After.
constexpr const char* kBusyReason = "the scanner is busy with another job";
constexpr const char* kRetryAfterSeconds = "5";

void StartScannerLease(bool hasFeeder, int jobTimeout);
// The job timeout, in seconds.
int LeaseJobTimeout();
// Forgets the holder (at shutdown, after the services ended their jobs).
void StopScannerLease();

// Who holds the scanner. A holder that scans nothing, waits for nobody and
// whose client went quiet longer than the job timeout is dropped first.
ScannerUser ScannerHolder();
inline bool ScannerBusy() {
    return ScannerHolder() != ScannerUser::kNobody;
}
// Takes the scanner for user's job; false (the busy answer is due) when it
// is held.
bool TakeScanner(ScannerUser user, const LeaseHolder* holder);
// user's job ended; nothing happens when user does not hold the scanner.
void ReleaseScanner(ScannerUser user);

// The feeder: -1 unknown (no feeder, or the query failed), 0 empty, 1
// loaded. Asked of the device unless a page is under way; then the last
// answer stands.
int FeederState();
// A job found the feeder empty.
void NoteFeederEmpty();
