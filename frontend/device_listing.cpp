// The device list of -L, from the platform's candidate descriptions.
#include "device_listing.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frontend.h"
#include "qv70_platform.h"

int ListDevices(bool showPaths, FILE* out) {
    for (int index = 0; index < kCandidateCount; ++index) {
        CandidateDescription d;
        PlatformDescribeCandidate(index, &d);
        char label[300];
        if (showPaths && d.path[0])
            std::snprintf(label, sizeof label, "Scanner%d (%s)", index, d.path);
        else
            std::snprintf(label, sizeof label, "Scanner%d", index);
        if (!d.present) {
            // A node that is there but closed to this user is no absent device.
            if (showPaths && d.path[0] && access(d.path, F_OK) == 0 &&
                access(d.path, R_OK | W_OK) != 0)
                std::fprintf(out, "%s: cannot open: %s\n", label, std::strerror(errno));
            else
                std::fprintf(out, "%s: no device\n", label);
        } else if (!d.answered) {
            std::fprintf(out, "%s: a device that does not answer INQUIRY\n", label);
        } else {
            std::fprintf(out, "%s: vendor \"%s\" product \"%s\" revision \"%s\"", label, d.vendor,
                         d.product, d.revision);
            if (d.supported)
                std::fprintf(out, ", supported (model %u)\n", static_cast<unsigned>(d.modelCode));
            else
                std::fprintf(out, ", not supported\n");
        }
    }
    return kExitOk;
}
