// Lengths in the bed's units (thousandths of an inch): read from millimetres,
// centimetres with the suffix "cm" or inches with the suffix "in", and shown
// as millimetres.
#pragma once

#include <cstdint>
#include <string_view>

// Parses "25.4", "25.4mm", "2.54cm" or "8.5in" into thousandths of an inch, rounded
// to the nearest. Negative, empty, non-numeric or absurdly large values
// (above 100 inches) are refused.
bool ParseLength(std::string_view text, int32_t* thousandths);

// Thousandths of an inch as millimetres, for messages and reports.
double ThousandthsToMm(int32_t thousandths);
