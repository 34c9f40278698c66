// One line on standard error for each failure, and its exit status.
#include "failure_report.h"

#include <cstdio>

#include "frontend.h"

int ReportFailure(const std::string& message) {
    std::fprintf(stderr, "qv70scan: %s\n", message.c_str());
    return kExitFailure;
}

int ReportUsage(const std::string& message) {
    std::fprintf(stderr, "qv70scan: bad option: %s\n", message.c_str());
    return kExitUsage;
}

int ReportClientError(const ClientError& error) {
    return IsUsageError(error) ? ReportUsage(error.text) : ReportFailure(error.text);
}
