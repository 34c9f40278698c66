// The DNS-SD advertisement of qv70d (_uscan._tcp) through Avahi. Without a
// running avahi-daemon one warning is logged and the server goes on.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "scanner_model.h"

void StartDnsSd(const ScannerModel& model, const sockaddr_in& address, uint16_t port);
void StopDnsSd();
