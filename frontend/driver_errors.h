// One-line messages for what went wrong, in the user's words.
#pragma once

#include <cstdint>
#include <string>

// Writes "qv70scan: <message>" to standard error and returns the exit status
// of a failure (1) or of a usage error (2).
int ReportFailure(const std::string& message);
int ReportUsage(const std::string& message);
// For a failed export: result is what it returned, doing says what the
// front end was doing ("starting the scan"). Results at module open and at
// the capability report where -1 means no scanner go through
// ReportOpenFailure instead.
int ReportDriverFailure(int32_t result, const char* doing);
int ReportOpenFailure(int32_t result, const char* doing);
// The text ReportDriverFailure writes, without the program name.
std::string DescribeDriverFailure(int32_t result, const char* doing);
