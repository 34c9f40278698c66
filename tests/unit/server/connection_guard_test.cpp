// The connection guard's rules: which connection gives way to a new one,
// and which requests are past their deadline.
#include "http/connection_guard.h"

#include <gtest/gtest.h>

namespace {

// count connections from address, waiting since since (answering when asked).
void Add(std::vector<GuardedConnection>* all, const char* address, size_t count, double since,
         bool answering = false) {
    for (size_t i = 0; i < count; ++i) {
        GuardedConnection c;
        c.fd = static_cast<int>(all->size()) + 10;
        c.address = address;
        c.since = since + static_cast<double>(i);
        c.answering = answering;
        all->push_back(c);
    }
}

TEST(ConnectionGuard, ANewConnectionTakesTheSlotOfTheLongestStalledOne) {
    std::vector<GuardedConnection> all;
    Add(&all, "a", kConnectionsPerAddress - 1, 100);
    EXPECT_EQ(ConnectionToShut(all, "a"), kAdmit);
    // At its share, an address gives up its own oldest stalled connection,
    // not another's.
    Add(&all, "b", 1, 50);
    Add(&all, "a", 1, 200);
    EXPECT_EQ(ConnectionToShut(all, "a"), 0);
    EXPECT_EQ(ConnectionToShut(all, "b"), kAdmit);
    // Those being answered are kept; with none stalled, the address is refused.
    for (GuardedConnection& c : all)
        c.answering = c.address == "a";
    EXPECT_EQ(ConnectionToShut(all, "a"), kRefuse);
    // One shut no longer counts.
    all[0].dropped = true;
    EXPECT_EQ(ConnectionToShut(all, "a"), kAdmit);
}

TEST(ConnectionGuard, WhenAllAreTakenTheAddressHoldingMostGivesWay) {
    std::vector<GuardedConnection> all;
    Add(&all, "a", kConnectionLimit - 28, 0);
    Add(&all, "b", 14, 20);
    Add(&all, "c", 14, 5, true); // as many, but all being answered
    ASSERT_EQ(all.size(), kConnectionLimit);
    EXPECT_EQ(ConnectionToShut(all, "new"), 0); // a's oldest
    for (size_t i = 0; i < kConnectionLimit - 28; ++i)
        all[i].address = std::to_string(i) + ".a";                  // many addresses, one each
    EXPECT_EQ(ConnectionToShut(all, "new"), kConnectionLimit - 28); // b's oldest
    for (GuardedConnection& c : all)
        c.answering = true;
    EXPECT_EQ(ConnectionToShut(all, "new"), kRefuse);
}

TEST(ConnectionGuard, TheLastSlotsAreKeptForAddressesHoldingFew) {
    std::vector<GuardedConnection> all;
    // Three addresses hold their share with answers under way (slow readers).
    Add(&all, "a", kConnectionsPerAddress, 0, true);
    Add(&all, "b", kConnectionsPerAddress, 0, true);
    Add(&all, "c", kConnectionsPerAddress, 0, true);
    ASSERT_EQ(all.size(), kConnectionLimit - kKeptForNewAddresses);
    Add(&all, "d", kFewConnections - 1, 0, true);
    EXPECT_EQ(ConnectionToShut(all, "d"), kAdmit);
    Add(&all, "d", 1, 0, true);
    EXPECT_EQ(ConnectionToShut(all, "d"), kRefuse);
    EXPECT_EQ(ConnectionToShut(all, "a"), kRefuse);
    EXPECT_EQ(ConnectionToShut(all, "new"), kAdmit);
}

TEST(ConnectionGuard, TheDeadlineCountsFromTheWaitsStartAndSparesAnswers) {
    std::vector<GuardedConnection> all;
    Add(&all, "a", 1, 0);
    Add(&all, "a", 1, 0, true);
    Add(&all, "b", 1, 5);
    all.push_back(all[0]);
    all.back().dropped = true;
    EXPECT_TRUE(OverdueConnections(all, kRequestDeadline).empty());
    EXPECT_EQ(OverdueConnections(all, kRequestDeadline + 1), std::vector<size_t>{0});
    EXPECT_EQ(OverdueConnections(all, kRequestDeadline + 6), (std::vector<size_t>{0, 2}));
}

} // namespace
