// The image size a page is prepared with is the size its scan delivers:
// every program (qv70scan's headers, qv70d's announced height) may write
// it before the first row, also for colour areas that reach the bed's far
// edge, where the colour line offset leaves the last rows unscanned.
#include <cstdio>

#include "in_process.h"
#include "page_scanner.h"
#include "scan_request.h"
#include "scanner.h"

namespace {

// Sweeps modes, resolutions and areas (narrow and wide, ending short of
// the bed, on its far edge, and just before it) on one preset; every
// mismatch is said on standard error.
void PreparedSizeIsTheScannedSize(const char* model) {
    ScannerChoice choice;
    choice.device = "virtual";
    choice.virtualScanner.model = model;
    ScannerReport report{};
    ClientError error;
    CHILD_CHECK(OpenScanner(choice, &report, &error));
    const int32_t bed = static_cast<int32_t>(report.caps.maxLength);
    int mismatches = 0;
    for (int32_t mode : {KOR_MODE_LINEART, KOR_MODE_GRAY, KOR_MODE_COLOR}) {
        for (int32_t dpi : {50, 75, 100, 150, 300, 600}) {
            for (int32_t width : {500, 3000, kToBedEnd}) {
                for (int32_t top : {0, bed - 1000, bed - 1013, bed - 990}) {
                    ScanRequest request;
                    request.scanMode = mode;
                    request.xResolution = request.yResolution = dpi;
                    request.width = width;
                    request.top = top;
                    request.height = top == 0 ? 2000 : kToBedEnd;
                    if (top == bed - 1013) request.height = 1000;
                    ScanArea area{};
                    std::string text;
                    CHILD_CHECK(ResolveArea(request, report.caps, &area, &text));
                    ScanParameters parameters;
                    BuildScanParameters(request, area, &parameters);
                    ScanInfo info{};
                    CHILD_CHECK(PreparePageScan(parameters.param, false, &info, &error));
                    PageScanner page{};
                    bool scanned = BeginPageScan(&page, info, mode, false, 1 << 20, &error);
                    while (scanned && !page.ended) {
                        PageRows rows{};
                        scanned = NextPageRows(&page, &rows, &error);
                    }
                    EndPageScan(&page);
                    if (!scanned || page.rowsDone != info.imageHeight) {
                        std::fprintf(stderr,
                                     "%s mode %d %d dpi width %d top %d: %d rows prepared, %d "
                                     "delivered %s\n",
                                     model, mode, dpi, width, top, info.imageHeight, page.rowsDone,
                                     scanned ? "" : error.text.c_str());
                        ++mismatches;
                    }
                }
            }
        }
    }
    CloseScanner(choice);
    std::exit(mismatches == 0 ? 0 : 1);
}

TEST(PageSize, ThePreparedSizeIsTheScannedSizeOnEveryModel) {
    for (const char* model : {"mk4810", "mk4810-plus", "rv4", "rv95", "rv95-old", "rv8", "qx77p"})
        EXPECT_EXIT(PreparedSizeIsTheScannedSize(model), ::testing::ExitedWithCode(0), "") << model;
}

} // namespace
