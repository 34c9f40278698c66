// HTTP/1.1 for qv70d through libmicrohttpd: one internal thread serves
// every connection, so the scan module is only ever called from it. Each
// request is gathered into an HttpRequest and answered through the router.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "http/routes.h"

// Starts serving on address (IPv4 or IPv6) with router's routes and
// checks; *port receives the port bound (address may ask for port 0), and
// *bothFamilies whether a wildcard address serves IPv4 and IPv6 (it serves
// IPv4 alone where the machine has no IPv6). false with a message.
bool StartHttpDaemon(const sockaddr_storage& address, Router router, uint16_t* port,
                     bool* bothFamilies, std::string* error);
// Closes every connection (a page under way is given up), stops the thread
// and wipes the token.
void StopHttpDaemon();
