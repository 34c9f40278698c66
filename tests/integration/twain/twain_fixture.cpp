// The process's virtual scanner and the reference pages.
#include "twain_fixture.h"

#include <algorithm>
#include <cstdlib>

// Holds one virtual scanner for the whole process and produces the pages that the source's images
// are compared with. A global test environment prepares the platform layer and attaches the
// scanner before the first test; the pointer stays null when the process is to run without one,
// and fixtures then skip. ScanReference drives the scan module directly through the same scanner,
// so it needs the module to itself and changes the feeder's state when pages are asked for.
VirtualScanner* gScanner = nullptr;

namespace {

// The device of every test: the scanner stays attached for the process,
// as the command module keeps the device it found.
class VirtualScannerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        PlatformSetConfigDir("qv70-settings-absent");
        // The process id keeps test processes that run side by side from sharing a counter.
        // Removing it at once clears what an earlier process with the same id may have left.
        std::string counter = "qv70-twain-test-" + std::to_string(GetCurrentProcessId());
        PlatformSetCounterName(counter.c_str());
        PlatformRemoveCounter();
        PlatformUseVirtualClock(1000, 0);
        PlatformChooseDevice("none");
        VirtualInstallProvider();
        // A process without a scanner, for the tests of its absence.
        const char* none = std::getenv("QV70_TWAIN_NO_SCANNER");
        if (none != nullptr && none[0] == '1') return;
        gScanner = VirtualCreate("mk4810-plus");
        VirtualAttach(0, gScanner);
    }
    void TearDown() override { PlatformRemoveCounter(); }
};

// Registered during static initialisation, before the tests run. The framework takes ownership and
// deletes the environment.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new VirtualScannerEnvironment);

} // namespace

// The halftone flag counts for black and white alone; with RGB or gray it is ignored.
int32_t ModeOf(const Settings& s) {
    if (s.pixelType == TWPT_RGB) return KOR_MODE_COLOR;
    if (s.pixelType == TWPT_GRAY) return KOR_MODE_GRAY;
    return s.halftone ? KOR_MODE_HALFTONE : KOR_MODE_LINEART;
}

static bool ScanReferencePage(const Settings& s, bool feeder, Reference* out) {
    ScanParam param{};
    param.contrast = s.moduleContrast;
    param.brightness = s.moduleBrightness;
    param.scanMode = ModeOf(s);
    param.grayChannel = 2;
    if (param.scanMode == KOR_MODE_HALFTONE) param.halftonePattern = 1;
    param.xResolution = s.xDpi;
    param.yResolution = s.yDpi;
    // Inches become thousandths: 0.5 gives 500 and 2.5 gives 2500. Rounding matters because a
    // product such as 0.29 * 1000 can fall just below the whole number.
    param.left = static_cast<int32_t>(std::lround(s.left * 1000));
    param.top = static_cast<int32_t>(std::lround(s.top * 1000));
    // A right or bottom edge of 0 stands for the whole bed, here 8500 by 14000.
    param.right = s.right > 0 ? static_cast<int32_t>(std::lround(s.right * 1000)) : 8500;
    param.bottom = s.bottom > 0 ? static_cast<int32_t>(std::lround(s.bottom * 1000)) : 14000;
    if (KOR_SCAN_SetParam(&param) != 0) return false;
    ScanInfo info{};
    if (KOR_SCAN_GetInfo(feeder ? 1 : 0, &info) != 0) return false;
    ScanStartInfo start{};
    if (KOR_SCAN_StartScan(0, 0, &start) != 0) {
        KOR_SCAN_EndScan();
        return false;
    }
    out->width = start.imageWidth;
    out->bits = param.scanMode == KOR_MODE_COLOR ? 24 : param.scanMode == KOR_MODE_GRAY ? 8 : 1;
    // The bytes that hold pixels, which may be fewer than rowStride. At one bit, 301 pixels need
    // (301 + 7) / 8 = 38 bytes, and the rest of each row is dropped below.
    const int32_t rowBytes = (out->width * out->bits + 7) / 8;
    std::vector<uint8_t> buffer(static_cast<size_t>(start.rowStride) * 64);
    out->height = 0;
    out->rows.clear();
    while (out->height < start.imageHeight) {
        int32_t wanted = std::min(64, start.imageHeight - out->height);
        int32_t got = KOR_SCAN_GetData(buffer.data(), 0, 0, wanted);
        if (got < 0) {
            KOR_SCAN_EndScan();
            return false;
        }
        for (int32_t i = 0; i < got; ++i)
            out->rows.insert(out->rows.end(), buffer.data() + i * start.rowStride,
                             buffer.data() + i * start.rowStride + rowBytes);
        out->height += got;
        // Fewer rows than asked for ends the page, and height keeps the rows that came. It also
        // stops the loop when no row comes at all.
        if (got < wanted) break;
    }
    KOR_SCAN_EndScan();
    return true;
}

// Reference pages with the module opened the way a front end opens it.
std::vector<Reference> ScanReference(const Settings& s, int feederPages) {
    std::vector<Reference> pages;
    if (KOR_SCAN_InitModule(0, 0) != 0) return pages;
    char name[17] = {};
    DriverCaps caps{};
    caps.productName = name;
    if (KOR_SCAN_GetDrvCap(&caps) == 0) {
        if (feederPages > 0) VirtualSetFeederPages(gScanner, feederPages, 0);
        do {
            Reference page;
            if (feederPages > 0 && KOR_SCAN_IfADFWork() != 1) break;
            // An empty page ends the batch and is not kept. Pages read before a failure are still
            // returned.
            if (!ScanReferencePage(s, feederPages > 0, &page) || page.height == 0) break;
            pages.push_back(page);
        } while (feederPages > 0);
    }
    KOR_SCAN_EndModule(0);
    return pages;
}
