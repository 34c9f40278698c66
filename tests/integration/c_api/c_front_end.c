/* A front end written in C: it keeps the machine's devices out, attaches
 * the virtual scanner, scans through the scan module's exports and checks
 * the bytes. The digests are those of the same scans made from C++
 * (tests/integration/exports), so C callers get the very same image, on
 * Linux and on Windows. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qv70_32.h"
#include "qv70_virtual.h"

#if defined(__ELF__)
/* The command module searches for a scanner as soon as it is loaded, before
 * main: the pre-init array runs earlier still. (On Windows the test starts
 * the program with QV70_DEVICE=none, which does the same.) */
static void KeepSystemDevicesOut(int argc, char** argv, char** env) {
    (void)argc, (void)argv, (void)env;
    VirtualChooseNoSystemDevice();
}
__attribute__((section(".preinit_array"),
               used)) static void (*const keepOut)(int, char**, char**) = KeepSystemDevicesOut;
#endif

typedef struct ScanCase {
    const char* name;
    const char* preset;
    const char* product; /* as the capability report names it */
    int32_t mode, xDpi, yDpi;
    int32_t left, top, right, bottom; /* thousandths of an inch */
    int32_t width, height, stride;
    uint64_t digest; /* FNV-1a over every row, padding included */
} ScanCase;

static const ScanCase kCases[] = {
    {"colour_300", "mk4810-plus", "MK4810 PLUS 2.00", KOR_MODE_COLOR, 300, 300, 0, 0, 2000, 1500,
     600, 450, 1800, 0x17d3d1589ba037edull},
    {"gray_150", "mk4810", "MK4810          ", KOR_MODE_GRAY, 150, 150, 500, 250, 3500, 2250, 450,
     300, 452, 0x7963132649bfc378ull},
};

static uint64_t Fnv1a(const uint8_t* bytes, size_t count) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < count; ++i) {
        h ^= bytes[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

/* One scan through the exports; the failure, or null when it matched. */
static const char* ScanOnce(const ScanCase* c, uint8_t** image, size_t* size) {
    char product[17] = {0};
    DriverCaps caps;
    memset(&caps, 0, sizeof caps);
    caps.productName = product;
    if (KOR_SCAN_GetDrvCap(&caps) != 0) return "the capability report failed";
    if (memcmp(product, c->product, 16) != 0) return "the capability report names another product";

    ScanParam param;
    memset(&param, 0, sizeof param);
    param.scanMode = c->mode;
    param.grayChannel = 2;
    param.xResolution = c->xDpi;
    param.yResolution = c->yDpi;
    param.left = c->left;
    param.top = c->top;
    param.right = c->right;
    param.bottom = c->bottom;
    if (KOR_SCAN_SetParam(&param) != 0) return "the parameters were refused";
    ScanInfo info;
    if (KOR_SCAN_GetInfo(0, &info) != 0) return "no geometry";
    ScanStartInfo start;
    if (KOR_SCAN_StartScan(0, 0, &start) != 0) return "the scan did not start";
    if (start.imageWidth != c->width || start.imageHeight != c->height ||
        start.rowStride != c->stride) {
        KOR_SCAN_EndScan();
        return "another geometry";
    }

    *size = (size_t)start.rowStride * (size_t)start.imageHeight;
    *image = malloc(*size);
    if (*image == NULL) {
        KOR_SCAN_EndScan();
        return "out of memory";
    }
    memset(*image, 0xA5, *size);
    int32_t lines = 0;
    while (lines < start.imageHeight) {
        int32_t want = start.imageHeight - lines < 37 ? start.imageHeight - lines : 37;
        int32_t got =
            KOR_SCAN_GetData(*image + (size_t)lines * (size_t)start.rowStride, 0, 0, want);
        if (got <= 0) {
            KOR_SCAN_EndScan();
            return "the image ended early";
        }
        lines += got;
    }
    if (KOR_SCAN_EndScan() != 0) return "the scan did not end cleanly";
    return NULL;
}

static int RunCase(const ScanCase* c) {
    VirtualScanner* scanner = VirtualCreate(c->preset);
    if (scanner == NULL) {
        fprintf(stderr, "%s: no preset %s\n", c->name, c->preset);
        return 1;
    }
    VirtualAttach(0, scanner);
    VirtualInstallProvider();

    uint8_t* image = NULL;
    size_t size = 0;
    const char* failure = NULL;
    if (KOR_SCAN_InitModule(0, 0) != 0)
        failure = "the scan module did not open";
    else {
        failure = ScanOnce(c, &image, &size);
        if (KOR_SCAN_EndModule(0) != 0 && failure == NULL) failure = "the module did not close";
    }
    /* Every command went to the virtual scanner. */
    if (failure == NULL && VirtualLogCountOpcode(scanner, 0x28) == 0)
        failure = "the virtual scanner was never read";

    VirtualAttach(0, NULL);
    VirtualRemoveProvider();
    VirtualDestroy(scanner);

    if (failure == NULL) {
        uint64_t digest = Fnv1a(image, size);
        if (digest != c->digest) {
            fprintf(stderr, "%s: digest 0x%016llx, wants 0x%016llx\n", c->name,
                    (unsigned long long)digest, (unsigned long long)c->digest);
            failure = "other bytes";
        }
    }
    free(image);
    if (failure != NULL) {
        fprintf(stderr, "%s: %s\n", c->name, failure);
        return 1;
    }
    printf("%s: %d bytes as from C++\n", c->name, (int)size);
    return 0;
}

/* "c_front_end CASE": one case per process, as the command module keeps the
 * scanner it identified for the life of the process. */
int main(int argc, char** argv) {
#if defined(_WIN32)
    /* The search ran as QV70drv.dll was attached: only the environment
     * could keep the machine's scanners out of it. */
    const char* choice = getenv("QV70_DEVICE");
    if (choice == NULL || strcmp(choice, "none") != 0) {
        fprintf(stderr, "c_front_end: start it with QV70_DEVICE=none\n");
        return 2;
    }
#endif
    for (size_t i = 0; argc == 2 && i < sizeof kCases / sizeof kCases[0]; ++i)
        if (strcmp(argv[1], kCases[i].name) == 0) return RunCase(&kCases[i]);
    fprintf(stderr, "usage: c_front_end colour_300|gray_150\n");
    return 2;
}
