// -L: the eight candidate devices and what each identifies as.
#pragma once

#include <cstdint>
#include <cstdio>

// The identity strings of an INQUIRY reply, trimmed of trailing blanks.
struct DeviceIdentity {
    char vendor[9];
    char product[17];
    char revision[5];
};

// Takes the identity out of 96 bytes of INQUIRY data (vendor at 8, product
// at 16, revision at 32); unprintable bytes become '?'.
void ParseInquiry(const uint8_t* data, DeviceIdentity* identity);

// Opens each candidate, asks it INQUIRY and prints one line per candidate,
// with the device node behind it when showPaths (the system backend).
// Returns the exit status (0; the listing itself cannot fail).
int ListDevices(bool showPaths, FILE* out);
