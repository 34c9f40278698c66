// The scanner's icon that eSCL clients and DNS-SD browsers show (IconURI,
// the TXT record's representation): a PNG drawn once when first asked for.
#pragma once

#include <string>

// The path it is served at.
constexpr const char* kIconPath = "/eSCL/icon.png";
constexpr int kIconSize = 128;

// The PNG's bytes; "" when it could not be made.
const std::string& ScannerIconPng();
