// One-line messages for failed exports and the exit statuses they give.
#include "driver_errors.h"

#include <cstdio>

#include "frontend.h"
#include "qv70_32.h"

// Returning the status lets a caller report and leave in one statement.
int ReportFailure(const std::string& message) {
    std::fprintf(stderr, "qv70scan: %s\n", message.c_str());
    return kExitFailure;
}

int ReportUsage(const std::string& message) {
    std::fprintf(stderr, "qv70scan: bad option: %s\n", message.c_str());
    return kExitUsage;
}

// Results without a case of their own end in the last branch, which shows the status as eight hex
// digits: -1 appears as 0xFFFFFFFF. A text longer than 159 characters is cut to fit. The messages
// for no scanner and for refused settings leave doing out.
std::string DescribeDriverFailure(int32_t result, const char* doing) {
    char text[160];
    if (result == KOR_DEVICE_NONE) {
        std::snprintf(text, sizeof text, "no scanner found");
    } else if (result == KOR_DEVICE_NOT_READY) {
        std::snprintf(text, sizeof text, "scanner not ready (while %s)", doing);
    } else if (result == KOR_OUT_OF_MEMORY || result == KOR_MIRROR_OUT_OF_MEMORY) {
        std::snprintf(text, sizeof text, "out of memory while %s", doing);
    } else if (result == KOR_REFUSED) {
        std::snprintf(text, sizeof text, "the scanner cannot scan with these settings");
    } else {
        std::snprintf(text, sizeof text, "device error while %s (status 0x%08X)", doing,
                      static_cast<unsigned>(result));
    }
    return text;
}

// The text is the same whichever way it is reported; only the prefix and the exit status differ.
int ReportDriverFailure(int32_t result, const char* doing) {
    std::string text = DescribeDriverFailure(result, doing);
    // Parameters the module refuses are the user's to change.
    if (result == KOR_REFUSED) return ReportUsage(text);
    return ReportFailure(text);
}

int ReportOpenFailure(int32_t result, const char* doing) {
    // Tested first, because DescribeDriverFailure has no case for this code and would word it by
    // its other rules.
    if (result == KOR_NO_SCANNER) return ReportFailure("no scanner found");
    return ReportDriverFailure(result, doing);
}
