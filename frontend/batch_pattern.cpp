/*
 * Checks the file name pattern of a batch and builds each page's name from it. One parser
 * recognizes the page-number conversion for both the check and the formatting, so the two agree on
 * what counts as one. The pattern should pass the check first, because formatting reports no
 * errors and copies a '%' it cannot parse as plain text.
 */
#include "batch_pattern.h"

#include <cctype>
#include <cstdio>

namespace {

// Finds the conversion: start of '%' and one past the 'd'; false when the
// text at start is not a page-number conversion.
bool ConversionAt(const std::string& pattern, size_t start, size_t* end, bool* zeroPad,
                  int* width) {
    size_t i = start + 1;
    *zeroPad = false;
    *width = 0;
    // Only the first zero is the flag; later digits are the width, so "%05d" pads with zeros to 5
    // and "%10d" with spaces to 10.
    if (i < pattern.size() && pattern[i] == '0') {
        *zeroPad = true;
        ++i;
    }
    int digits = 0;
    while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i]))) {
        // A third digit is refused, which keeps the width at 99 or less.
        if (++digits > 2) return false;
        *width = *width * 10 + (pattern[i] - '0');
        ++i;
    }
    if (i >= pattern.size() || pattern[i] != 'd') return false;
    *end = i + 1;
    return true;
}

} // namespace

bool ValidateBatchPattern(const std::string& pattern, std::string* error) {
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        size_t end = 0;
        bool zeroPad = false;
        int width = 0;
        if (!ConversionAt(pattern, i, &end, &zeroPad, &width)) {
            *error = "the batch pattern may hold no '%' but the page number %d";
            return false;
        }
        ++conversions;
        // end is one past the 'd', and the loop's own step moves i there.
        i = end - 1;
    }
    if (conversions != 1) {
        *error = "the batch pattern needs exactly one %d for the page number";
        return false;
    }
    return true;
}

// "page%03d.tif" with page 7 gives "page007.tif".
std::string FormatBatchName(const std::string& pattern, int page) {
    std::string name;
    for (size_t i = 0; i < pattern.size(); ++i) {
        size_t end = 0;
        bool zeroPad = false;
        int width = 0;
        if (pattern[i] == '%' && ConversionAt(pattern, i, &end, &zeroPad, &width)) {
            char number[32];
            std::snprintf(number, sizeof number, zeroPad ? "%0*d" : "%*d", width, page);
            name += number;
            i = end - 1;
        } else {
            name += pattern[i];
        }
    }
    return name;
}
