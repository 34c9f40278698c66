// The lease of the scanner: one holder at a time, kept while it scans or
// its client is bound to come back, dropped once its client went quiet.
#include "scanner_lease.h"

#include <gtest/gtest.h>

namespace {

bool gScanning, gWaiting;
time_t gLast;
int gDropped;

bool Scanning() {
    return gScanning;
}
bool Waiting() {
    return gWaiting;
}
time_t Last() {
    return gLast;
}
void Dropped() {
    ++gDropped;
}

constexpr LeaseHolder kHolder{Scanning, Waiting, Last, Dropped};

TEST(ScannerLease, OneHolderKeptWhileBusyAndDroppedWhenItsClientWentQuiet) {
    StartScannerLease(false, 10);
    gScanning = gWaiting = false;
    gLast = time(nullptr);
    gDropped = 0;
    EXPECT_EQ(ScannerHolder(), ScannerUser::kNobody);
    ASSERT_TRUE(TakeScanner(ScannerUser::kEscl, &kHolder));
    EXPECT_FALSE(TakeScanner(ScannerUser::kPage, &kHolder));
    ReleaseScanner(ScannerUser::kPage); // not the holder: nothing changes
    EXPECT_EQ(ScannerHolder(), ScannerUser::kEscl);

    // Quiet past the timeout, but scanning or waiting: still held.
    gLast = time(nullptr) - 60;
    gScanning = true;
    EXPECT_EQ(ScannerHolder(), ScannerUser::kEscl);
    gScanning = false;
    gWaiting = true;
    EXPECT_EQ(ScannerHolder(), ScannerUser::kEscl);
    EXPECT_EQ(gDropped, 0);

    // Neither: dropped once, and the scanner is free for the other protocol.
    gWaiting = false;
    EXPECT_FALSE(ScannerBusy());
    EXPECT_EQ(gDropped, 1);
    EXPECT_TRUE(TakeScanner(ScannerUser::kPage, &kHolder));
    ReleaseScanner(ScannerUser::kPage);
    EXPECT_EQ(ScannerHolder(), ScannerUser::kNobody);
    EXPECT_EQ(gDropped, 1);
    StopScannerLease();
}

} // namespace
