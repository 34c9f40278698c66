// The scanner qv70d owns: the device choice, the scan module opened once
// for the life of the server, and the model read from its capability report.
#pragma once

#include <string>

#include "scanner_model.h"
#include "server_options.h"

// Opens the scanner the options choose (OpenScanner) and fills model. false
// with a message, as qv70scan words it ("no scanner found", a device node
// this user may not open); nothing is left open then.
bool OpenServedScanner(const ServerOptions& options, ScannerModel* model, std::string* error);
// Closes the scan module and undoes the device choice (CloseScanner).
void CloseServedScanner(const ServerOptions& options);
