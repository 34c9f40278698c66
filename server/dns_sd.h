// The DNS-SD advertisement of qv70d (_uscan._tcp) through Avahi. Without a
// running avahi-daemon one warning is logged and the server goes on.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scanner_model.h"

// The TXT record of _uscan._tcp, as key=value entries; baseUrl is
// "http://host:port" of the advertised host, for the page and the icon.
std::vector<std::string> UscanTxtRecord(const ScannerModel& model, const std::string& baseUrl);

// Advertises the scanner on port over the protocols it is served on: IPv4
// or IPv6 for an address of one family, both for a socket serving both
// (bothFamilies); on the interface of the address, or on every one.
void StartDnsSd(const ScannerModel& model, const sockaddr_storage& address, bool bothFamilies,
                uint16_t port);
void StopDnsSd();
