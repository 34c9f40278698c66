// A hostile document: any bytes as the PNG laid on the virtual scanner's
// glass. Loading must fail cleanly or give a document that renders, in
// memory bounded by the bed.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qv70_virtual.h"

namespace {

VirtualScanner* gScanner = nullptr;
int gFile = -1;
std::string gPath;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gScanner = VirtualCreate("rv4");
    gFile = memfd_create("qv70-fuzz-png", 0);
    if (gScanner == nullptr || gFile < 0) std::abort();
    gPath = "/proc/self/fd/" + std::to_string(gFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ftruncate(gFile, 0) != 0 || pwrite(gFile, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    const char* error = nullptr;
    if (VirtualLoadDocument(gScanner, gPath.c_str(), &error)) {
        // Corners and middle of the bed, and just beyond it.
        unsigned sum = 0;
        for (int line : {0, 1, 3500, 7019, 7020})
            for (int column : {0, 1, 2500, 4955, 4956})
                for (int channel = 0; channel < 3; ++channel)
                    sum += VirtualDocumentSample(gScanner, channel, column, line);
        if (sum > 75u * 255u) std::abort();
    } else if (error == nullptr) {
        std::abort(); // a failure says why
    }
    VirtualUseTestChart(gScanner);
    return 0;
}
