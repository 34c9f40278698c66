// The connection limits and the request deadline.
#include "http/connection_guard.h"

#include <map>

// The first pass counts live connections per address, the second keeps the best candidate so far.
// What comes back is an index into connections, good only until the vector changes, or one of the
// two negative constants.
int ConnectionToShut(const std::vector<GuardedConnection>& connections,
                     const std::string& address) {
    std::map<std::string, size_t> held;
    size_t total = 0;
    for (const GuardedConnection& c : connections) {
        if (c.dropped) continue;
        ++held[c.address];
        ++total;
    }
    // From 48 live connections (64 - 16) the share falls from 16 to 4, so an address holding 5
    // must then give up one of its own.
    size_t share =
        total >= kConnectionLimit - kKeptForNewAddresses ? kFewConnections : kConnectionsPerAddress;
    // An address not seen yet gets a count of 0 here, below either share.
    bool ownShare = held[address] >= share;
    if (!ownShare && total < kConnectionLimit) return kAdmit;
    int chosen = kRefuse;
    for (size_t i = 0; i < connections.size(); ++i) {
        const GuardedConnection& c = connections[i];
        if (c.dropped || c.answering) continue;
        if (ownShare && c.address != address) continue;
        if (chosen == kRefuse) {
            chosen = static_cast<int>(i);
            continue;
        }
        const GuardedConnection& best = connections[static_cast<size_t>(chosen)];
        size_t count = held[c.address], bestCount = held[best.address];
        // Equal counts go to the earlier since; within one address the counts are equal, so age
        // alone decides.
        if (count > bestCount || (count == bestCount && c.since < best.since))
            chosen = static_cast<int>(i);
    }
    return chosen;
}

std::vector<size_t> OverdueConnections(const std::vector<GuardedConnection>& connections,
                                       double now) {
    std::vector<size_t> overdue;
    for (size_t i = 0; i < connections.size(); ++i) {
        const GuardedConnection& c = connections[i];
        if (!c.dropped && !c.answering && now - c.since > kRequestDeadline) overdue.push_back(i);
    }
    return overdue;
}
