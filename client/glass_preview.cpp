// A preview of the whole bed gathered in memory, and the document in it.
#include "glass_preview.h"

#include <algorithm>
#include <vector>

#include "document_finder.h"
#include "page_scanner.h"

bool FindDocumentOnGlass(const DriverCaps& caps, ScanArea* area, bool* found, ClientError* error) {
    *found = false;
    ScanRequest preview;
    preview.scanMode = KOR_MODE_GRAY;
    preview.xResolution = kGlassPreviewDpi;
    preview.yResolution = kGlassPreviewDpi;
    preview.width = kToBedEnd;
    preview.height = kToBedEnd;
    ScanArea bed{};
    std::string text;
    if (!ResolveArea(preview, caps, &bed, &text)) {
        error->fault = kFaultTooSmall;
        error->text = text;
        return false;
    }
    *area = bed;
    // Holds the gamma table and the request that param points into, so it must stay in place
    // through KOR_SCAN_SetParam. Being static, it is one record shared by all calls, which
    // therefore must not overlap.
    static ScanParameters parameters;
    BuildScanParameters(preview, bed, &parameters);
    ScanInfo info{};
    if (!PreparePageScan(parameters.param, false, &info, error)) return false;
    PageScanner page{};
    if (!BeginPageScan(&page, info, KOR_MODE_GRAY, false, 64 * 1024, error)) {
        // A failed begin may already have marked the scan as started, so it is ended here as well.
        EndPageScan(&page);
        return false;
    }
    const int32_t width = page.image.width;
    std::vector<uint8_t> pixels;
    pixels.reserve(static_cast<size_t>(width) * std::max(page.image.height, 0));
    while (!page.ended) {
        PageRows rows{};
        if (!NextPageRows(&page, &rows, error)) {
            EndPageScan(&page);
            return false;
        }
        for (int32_t i = 0; i < rows.count; ++i) {
            // The scanner's rows lie page.stride bytes apart; only the width pixel bytes are kept,
            // which is why FindDocument is given width as its stride.
            const uint8_t* row = rows.data + static_cast<int64_t>(i) * page.stride;
            pixels.insert(pixels.end(), row, row + width);
        }
    }
    EndPageScan(&page);
    // Counted from the rows that arrived, since the device may end the page before the announced
    // height.
    const int32_t height = width > 0 ? static_cast<int32_t>(pixels.size() / width) : 0;
    PixelBox box{};
    if (height == 0 || !FindDocument(pixels.data(), width, height, 1, width, &box)) return true;
    int32_t found4[4];
    DocumentArea(box, kGlassPreviewDpi, found4);
    // found4 is left, top, width, height from the preview's corner. At 50 dpi a pixel is 20
    // thousandths, so columns 10 to 60 give left 200 and width 1000. The far edges are held to the
    // bed because rounding outward can pass it.
    area->left = bed.left + found4[0];
    area->top = bed.top + found4[1];
    area->right = std::min(bed.right, area->left + found4[2]);
    area->bottom = std::min(bed.bottom, area->top + found4[3]);
    *found = true;
    return true;
}
