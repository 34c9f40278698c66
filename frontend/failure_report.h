// qv70scan's failure messages on standard error and the exit statuses they give.
#pragma once

#include <cstdint>
#include <string>

#include "driver_errors.h"

// Writes "qv70scan: <message>" to standard error and returns the exit status
// of a failure (1) or of a usage error (2).
int ReportFailure(const std::string& message);
int ReportUsage(const std::string& message);
// A failed client call: a usage error when it is the user's to mend.
int ReportClientError(const ClientError& error);
