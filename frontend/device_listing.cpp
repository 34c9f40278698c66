// The device list of -L, from the platform's candidate descriptions.
#include "device_listing.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "device_search.h"
#include "frontend.h"
#include "qv70_platform.h"

namespace {

// "Scanner1", "Scanner1 and Scanner2", "Scanner1 to Scanner7", "Scanner1,
// Scanner3 to Scanner7": runs of candidate numbers.
std::string CandidateRuns(const bool empty[kCandidateCount]) {
    // Each pass starts at an empty candidate and extends last over the empty ones that follow
    // directly.
    std::string text;
    for (int first = 0; first < kCandidateCount; ++first) {
        if (!empty[first]) continue;
        int last = first;
        while (last + 1 < kCandidateCount && empty[last + 1])
            ++last;
        std::string run = "Scanner" + std::to_string(first);
        // Two neighbours are joined by a comma and only three or more by "to": 2 and 3 give
        // "Scanner2, Scanner3", 2 to 5 give "Scanner2 to Scanner5".
        if (last == first + 1) run += ", Scanner" + std::to_string(last);
        if (last > first + 1) run += " to Scanner" + std::to_string(last);
        text += (text.empty() ? "" : ", ") + run;
        // Continues behind the run, so none of its candidates starts another.
        first = last;
    }
    return text;
}

} // namespace

// Candidates that are there print their line as the loop reaches them. Absent ones are only marked
// in empty and share one line after the loop, so an idle system does not fill the list with "no
// device".
int ListDevices(const FrontendOptions& o, FILE* out) {
    bool showPaths = o.device != "virtual";
    bool empty[kCandidateCount] = {};
    bool anySupported = false;
    for (int index = 0; index < kCandidateCount; ++index) {
        CandidateDescription d;
        PlatformDescribeCandidate(index, &d);
        char label[300];
        if (showPaths && d.path[0])
            std::snprintf(label, sizeof label, "Scanner%d (%s)", index, d.path);
        else
            std::snprintf(label, sizeof label, "Scanner%d", index);
        // The order of the two access calls matters: the first shows that the node exists, and the
        // second, which fails, leaves in errno the reason that is printed. A missing node, or one
        // that is open to the user but gives no device, counts as empty.
        if (!d.present) {
            // A node that is there but closed to this user is no absent device.
            if (showPaths && d.path[0] && access(d.path, F_OK) == 0 &&
                access(d.path, R_OK | W_OK) != 0)
                std::fprintf(out, "%s: cannot open: %s\n", label, std::strerror(errno));
            else
                empty[index] = true;
        } else if (!d.answered) {
            std::fprintf(out, "%s: a device that does not answer INQUIRY\n", label);
        } else {
            std::fprintf(out, "%s: vendor \"%s\" product \"%s\" revision \"%s\"", label, d.vendor,
                         d.product, d.revision);
            if (d.supported)
                std::fprintf(out, ", supported (model %u)\n", static_cast<unsigned>(d.modelCode));
            else
                std::fprintf(out, ", not supported\n");
            // One supported scanner is enough to leave out the hint; devices that do not answer or
            // are not supported do not count.
            anySupported = anySupported || d.supported;
        }
    }
    std::string runs = CandidateRuns(empty);
    if (!runs.empty() && !showPaths) std::fprintf(out, "%s: no device\n", runs.c_str());
    if (!runs.empty() && showPaths)
        std::fprintf(out, "%s: no device (searched %s)\n", runs.c_str(), SearchedPlaces(o).c_str());
    // The true says that a listing was just made, so the hint does not suggest -L again.
    if (!anySupported) std::fprintf(out, "hint: %s\n", NoScannerHint(o, true).c_str());
    return kExitOk;
}
