// The DNS-SD advertisement of qv70d (_uscan._tcp) through Avahi. Without a
// running avahi-daemon one warning is logged and the server goes on.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scanner_model.h"

// The TXT record of _uscan._tcp, as key=value entries; baseUrl is
// "http://host:port" of the advertised host, for the page and the icon.
std::vector<std::string> UscanTxtRecord(const ScannerModel& model, const std::string& baseUrl);

void StartDnsSd(const ScannerModel& model, const sockaddr_in& address, uint16_t port);
void StopDnsSd();
