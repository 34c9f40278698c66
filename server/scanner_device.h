// The scanner qv70d owns: the device choice, the scan module opened once
// for the life of the server, and the model read from its capability report.
#pragma once

#include <string>

#include "scanner_model.h"
#include "server_options.h"

// Sets up the device the options name, opens the scan module and fills
// model. false with a message (the module is not left open then).
bool OpenScanner(const ServerOptions& options, ScannerModel* model, std::string* error);
// Closes the scan module and undoes the device set-up.
void CloseScanner(const ServerOptions& options);

// A UUID made from text, the same for the same text.
std::string DeriveUuid(const std::string& text);
