// The address qv70d serves on (--listen): IPv4 or IPv6, a link-local one
// with its interface, and how it is shown in the server's URLs.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

// "ADDR:PORT" into address: ADDR an IPv4 address, a name of the loopback
// (localhost), or a bracketed IPv6 address, a link-local one with its
// interface as [fe80::1%eth0]; PORT 0 to 65535 (0 = any free port).
bool ParseListenAddress(const std::string& text, sockaddr_storage* address);

uint16_t ListenPort(const sockaddr_storage& address);

// Whether address is 0.0.0.0 or [::]: every network, over both IPv4 and
// IPv6 where the machine has IPv6.
bool IsWildcardAddress(const sockaddr_storage& address);

// The host part of a URL of address: 127.0.0.1, [::1], [fe80::1%25eth0].
std::string UrlHost(const sockaddr_storage& address);
