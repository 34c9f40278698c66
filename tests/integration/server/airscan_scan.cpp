// Scans through Debian's sane-airscan, an eSCL client library, loaded with
// dlopen and driven through the standard SANE calls. Each image is written
// as a PNM file PREFIX-N.pnm (N from 1).
//
//   airscan_scan DEVICE MODE DPI SOURCE PREFIX [--area L,T,R,B (mm)]
//
// Exit status: 0 images written, 3 the source had no documents, 4 the
// device was busy, 1 any other failure (the SANE status on stderr).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sane_api.h"

namespace {

// Entry points of the loaded library. The signatures must match the SANE C interface exactly,
// since dlsym returns untyped addresses and no compiler check covers the cast.
struct Sane {
    SANE_Status (*init)(SANE_Int*, SANE_Auth_Callback);
    void (*exit)();
    SANE_Status (*getDevices)(const SANE_Device***, SANE_Bool);
    SANE_Status (*open)(SANE_String_Const, SANE_Handle*);
    void (*close)(SANE_Handle);
    const SANE_Option_Descriptor* (*getOptionDescriptor)(SANE_Handle, SANE_Int);
    SANE_Status (*controlOption)(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*);
    SANE_Status (*getParameters)(SANE_Handle, SANE_Parameters*);
    SANE_Status (*start)(SANE_Handle);
    SANE_Status (*read)(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*);
    void (*cancel)(SANE_Handle);
};

// F is deduced from the field passed in, so the address takes that field's signature. False means
// the symbol is missing and the field is null.
template <class F> bool Bind(void* library, const char* name, F* function) {
    *function = reinterpret_cast<F>(dlsym(library, name));
    if (!*function) std::fprintf(stderr, "airscan_scan: no %s in the library\n", name);
    return *function != nullptr;
}

// Prints the status and turns it into the exit status, which Scan and main return unchanged.
int Fail(const char* doing, SANE_Status status) {
    std::fprintf(stderr, "airscan_scan: %s: SANE status %d\n", doing, status);
    if (status == SANE_STATUS_NO_DOCS) return 3;
    if (status == SANE_STATUS_DEVICE_BUSY) return 4;
    return 1;
}

// Option 0 of a SANE device holds the number of options, itself included: a count of 10 means that
// 1 to 9 are searched. Returns -1 if the count cannot be read or no name matches.
int FindOption(const Sane& sane, SANE_Handle handle, const char* name) {
    SANE_Int count = 0;
    if (sane.controlOption(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return -1;
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* option = sane.getOptionDescriptor(handle, i);
        // Group headings may come without a name, hence the null check before the comparison.
        if (option && option->name && std::strcmp(option->name, name) == 0) return i;
    }
    return -1;
}

// value must point to what the option's type calls for: a terminated string, a SANE_Int or a
// SANE_Fixed. With a null info argument, a value that the backend rounds is not reported.
SANE_Status SetOption(const Sane& sane, SANE_Handle handle, const char* name, void* value) {
    int index = FindOption(sane, handle, name);
    if (index < 0) {
        std::fprintf(stderr, "airscan_scan: the device has no option %s\n", name);
        return SANE_STATUS_UNSUPPORTED;
    }
    return sane.controlOption(handle, index, SANE_ACTION_SET_VALUE, value, nullptr);
}

// Reads one image and writes it as PNM; the status of the failure else.
SANE_Status ReadImage(const Sane& sane, SANE_Handle handle, const std::string& path) {
    SANE_Parameters p{};
    SANE_Status status = sane.getParameters(handle, &p);
    if (status != SANE_STATUS_GOOD) return status;
    // The file is written with one byte per sample and a maximum of 255, so other depths and
    // separate colour frames are refused.
    if (p.depth != 8 || (p.format != SANE_FRAME_GRAY && p.format != SANE_FRAME_RGB)) {
        std::fprintf(stderr, "airscan_scan: unexpected frame %d depth %d\n", p.format, p.depth);
        return SANE_STATUS_UNSUPPORTED;
    }
    // Held in memory because the PNM header needs the height first, and SANE allows the line count
    // to be unknown until the end.
    std::vector<SANE_Byte> image;
    SANE_Byte buffer[32768];
    for (;;) {
        SANE_Int length = 0;
        status = sane.read(handle, buffer, sizeof buffer, &length);
        if (status == SANE_STATUS_EOF) break;
        if (status != SANE_STATUS_GOOD) return status;
        image.insert(image.end(), buffer, buffer + length);
    }
    // The parameters may only be exact once the image is in.
    sane.getParameters(handle, &p);
    // The height comes from the bytes received, and an incomplete last line is dropped: 90450
    // bytes at 900 per line give 100 lines. A line size of zero gives no lines instead of a
    // division by zero.
    int lines = p.bytes_per_line > 0 ? static_cast<int>(image.size() / p.bytes_per_line) : 0;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return SANE_STATUS_IO_ERROR;
    std::fprintf(out, "P%d\n%d %d\n255\n", p.format == SANE_FRAME_RGB ? 6 : 5, p.pixels_per_line,
                 lines);
    // PNM rows have no padding, so only the samples are written: 301 RGB pixels take 903 bytes
    // even if the line occupies 904.
    int samples = p.pixels_per_line * (p.format == SANE_FRAME_RGB ? 3 : 1);
    for (int line = 0; line < lines; ++line)
        std::fwrite(image.data() + static_cast<size_t>(line) * p.bytes_per_line, 1, samples, out);
    std::fclose(out);
    std::fprintf(stderr, "airscan_scan: %s: %d x %d\n", path.c_str(), p.pixels_per_line, lines);
    return SANE_STATUS_GOOD;
}

// Relies on main having checked for at least six arguments. Once the device is open, failures go
// into result instead of returning, so that cancel and close are reached.
int Scan(const Sane& sane, int argc, char** argv) {
    const char* device = argv[1];
    std::string mode = argv[2];
    SANE_Int dpi = std::atoi(argv[3]);
    std::string source = argv[4];
    std::string prefix = argv[5];
    const SANE_Device** devices = nullptr;
    // The 0 asks for network devices too, not just local ones.
    SANE_Status status = sane.getDevices(&devices, 0);
    if (status != SANE_STATUS_GOOD) return Fail("listing the devices", status);
    for (int i = 0; devices && devices[i]; ++i)
        std::fprintf(stderr, "airscan_scan: device %s (%s %s)\n", devices[i]->name,
                     devices[i]->vendor, devices[i]->model);
    SANE_Handle handle = nullptr;
    status = sane.open(device, &handle);
    if (status != SANE_STATUS_GOOD) return Fail("opening the device", status);
    int result = 0;
    // The chain stops at the first option that fails, and status keeps that option's code for
    // Fail.
    if ((status = SetOption(sane, handle, "source", source.data())) != SANE_STATUS_GOOD ||
        (status = SetOption(sane, handle, "mode", mode.data())) != SANE_STATUS_GOOD ||
        (status = SetOption(sane, handle, "resolution", &dpi)) != SANE_STATUS_GOOD) {
        result = Fail("setting the options", status);
    }
    if (result == 0 && argc > 7 && std::strcmp(argv[6], "--area") == 0) {
        double mm[4] = {};
        std::sscanf(argv[7], "%lf,%lf,%lf,%lf", &mm[0], &mm[1], &mm[2], &mm[3]);
        const char* names[4] = {"tl-x", "tl-y", "br-x", "br-y"};
        for (int i = 0; i < 4 && result == 0; ++i) {
            SANE_Fixed value = SaneFix(mm[i]);
            if ((status = SetOption(sane, handle, names[i], &value)) != SANE_STATUS_GOOD)
                result = Fail("setting the area", status);
        }
    }
    // Only this exact source name makes the loop below go on past one page.
    bool feeder = source == "ADF";
    // Each page needs its own start. With two sheets in the feeder, pages 1 and 2 are written and
    // the third start reports no documents, which ends the loop as a success; the same status on
    // page 1 is a failure.
    for (int page = 1; result == 0; ++page) {
        status = sane.start(handle);
        if (status == SANE_STATUS_NO_DOCS && page > 1) break;
        if (status != SANE_STATUS_GOOD) {
            result = Fail("starting the scan", status);
            break;
        }
        status = ReadImage(sane, handle, prefix + "-" + std::to_string(page) + ".pnm");
        if (status != SANE_STATUS_GOOD) result = Fail("reading the image", status);
        // A flatbed never runs out of documents, so without this the loop would scan the same page
        // again and again.
        if (!feeder) break;
    }
    // SANE expects a cancel after the last image as well, not only to break off a scan.
    sane.cancel(handle);
    sane.close(handle);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: airscan_scan DEVICE MODE DPI SOURCE PREFIX [--area L,T,R,B]\n");
        return 2;
    }
    const char* path = std::getenv("AIRSCAN_LIBRARY");
    if (!path) path = "libsane-airscan.so.1";
    // RTLD_NOW resolves the library's symbols here, so an unresolved one fails the load instead of
    // a later call.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // The library lives in the sane folder, which is not on the search path.
        library = dlopen("/usr/lib/x86_64-linux-gnu/sane/libsane-airscan.so.1", RTLD_NOW);
    }
    if (!library) {
        // dlerror describes the most recent attempt, which is the fixed path even when
        // AIRSCAN_LIBRARY named another.
        std::fprintf(stderr, "airscan_scan: cannot load sane-airscan: %s\n", dlerror());
        return 77;
    }
    Sane sane{};
    // All entry points are bound before the first call, so Scan can use them without null checks.
    if (!Bind(library, "sane_init", &sane.init) || !Bind(library, "sane_exit", &sane.exit) ||
        !Bind(library, "sane_get_devices", &sane.getDevices) ||
        !Bind(library, "sane_open", &sane.open) || !Bind(library, "sane_close", &sane.close) ||
        !Bind(library, "sane_get_option_descriptor", &sane.getOptionDescriptor) ||
        !Bind(library, "sane_control_option", &sane.controlOption) ||
        !Bind(library, "sane_get_parameters", &sane.getParameters) ||
        !Bind(library, "sane_start", &sane.start) || !Bind(library, "sane_read", &sane.read) ||
        !Bind(library, "sane_cancel", &sane.cancel))
        return 1;
    SANE_Int version = 0;
    // No authorization callback is given, so a device that asks for a password cannot get one.
    SANE_Status status = sane.init(&version, nullptr);
    if (status != SANE_STATUS_GOOD) return Fail("sane_init", status);
    int result = Scan(sane, argc, argv);
    // Must follow Scan, which has closed its handle by the time it returns.
    sane.exit();
    // The library stays loaded: its threads may still be winding down.
    return result;
}
