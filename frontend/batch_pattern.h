// File names of a feeder batch: a pattern with one page-number conversion.
#pragma once

#include <string>

// A pattern holds exactly one "%d" (optionally with a zero flag and a width
// of one or two digits, "%03d") and no other '%'. The name is built here, not
// by printf, so nothing else in the pattern is ever interpreted.
bool ValidateBatchPattern(const std::string& pattern, std::string* error);
std::string FormatBatchName(const std::string& pattern, int page);
