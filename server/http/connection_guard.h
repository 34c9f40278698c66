// Which connections qv70d keeps: a slot for a new client however many
// connections others hold or trickle, and a deadline for a request's
// header and body however slowly they come. The rules only; the HTTP
// daemon applies them to its sockets.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Connections served at once, and from one address.
constexpr size_t kConnectionLimit = 64;
constexpr size_t kConnectionsPerAddress = 16;
// The last connections of the limit are kept for addresses holding fewer
// than kFewConnections: past kConnectionLimit - kKeptForNewAddresses, an
// address holding that many is at its share.
constexpr size_t kKeptForNewAddresses = 16;
constexpr size_t kFewConnections = 4;
// Seconds a connection may wait for a request line, from its start or the
// end of the answer before, and then the request's header and body may
// take to arrive, from its request line; however slowly they trickle in.
constexpr double kRequestDeadline = 10;

struct GuardedConnection {
    int fd = -1;
    std::string address;    // the peer's
    double since = 0;       // when it began waiting for its request
    bool answering = false; // its request is in and being answered
    bool dropped = false;   // shut by the guard; no longer counted
};

// The connection to shut so that one from address may come in, when the
// limits are reached: of address's own when it holds its share, else of
// the address holding the most; only one still waiting for its request
// (its client has not sent it whole), the one waiting longest. -1 when
// the limits are not reached; -2 when they are and none may be shut (the
// new connection is refused then).
constexpr int kAdmit = -1;
constexpr int kRefuse = -2;
int ConnectionToShut(const std::vector<GuardedConnection>& connections, const std::string& address);

// The indexes of the connections whose request is past the deadline at now.
std::vector<size_t> OverdueConnections(const std::vector<GuardedConnection>& connections,
                                       double now);
