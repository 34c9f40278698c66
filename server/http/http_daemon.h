// HTTP/1.1 for qv70d through libmicrohttpd: one internal thread serves
// every connection, so the scan module is only ever called from it. Each
// request is gathered into an HttpRequest and answered through the router.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "http/routes.h"

// Starts serving on address with router's routes and checks; *port
// receives the port bound (address may ask for port 0). false with a
// message.
bool StartHttpDaemon(const sockaddr_in& address, Router router, uint16_t* port, std::string* error);
// Closes every connection (a page under way is given up), stops the thread
// and wipes the token.
void StopHttpDaemon();
