// HTTP/1.1 for qv70d through libmicrohttpd: one internal thread serves
// every connection, so the scan module is only ever called from it.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "host_check.h"

// Starts serving on address, answering the Host headers that hosts allows
// (421 for the others); *port receives the port bound (address may ask for
// port 0). false with a message.
bool StartHttpDaemon(const sockaddr_in& address, HostRule hosts, uint16_t* port,
                     std::string* error);
// Closes every connection (a page under way is given up) and stops the thread.
void StopHttpDaemon();
