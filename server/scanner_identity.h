// Who the served scanner is to its clients: its maker and model from its
// own INQUIRY data, and a UUID and serial number that belong to this
// machine and this scanner, the same at every start.
#pragma once

#include <string>

#include "scanner.h"

struct ScannerIdentity {
    std::string vendor;   // INQUIRY vendor, "" when the scanner was not described
    std::string product;  // INQUIRY product
    std::string revision; // INQUIRY revision
    std::string path;     // the device node, "" when none is known
};

// The INQUIRY data of the scanner the driver opened (the first supported
// candidate of the choice, as the driver searches). An empty identity when
// none answers.
ScannerIdentity DescribeOpenScanner();

// What tells this machine from others: a key made once and kept in the
// state directory ($STATE_DIRECTORY, as systemd's StateDirectory= sets it)
// when there is one, else /etc/machine-id. "" with a warning when neither
// can be had.
std::string MachineKey();

// The UUID of this scanner on this machine: from the machine key, the
// scanner's identity and the device choice.
std::string ScannerUuid(const std::string& machineKey, const ScannerIdentity& identity,
                        const ScannerChoice& choice);

// A UUID made from text, the same for the same text.
std::string DeriveUuid(const std::string& text);
