// A page from KOR_SCAN_SetParam to KOR_SCAN_EndScan, a chunk of rows at a time.
#include "page_scanner.h"

#include <cstdlib>
#include <string>

#include "scan_request.h"

namespace {

// Rows the module takes in one KOR_SCAN_GetData call at most.
constexpr int32_t kMostRowsPerRead = 65535;

} // namespace

bool PreparePageScan(const ScanParam& param, bool feeder, ScanInfo* info, ClientError* error) {
    int32_t result = KOR_SCAN_SetParam(&param);
    if (result != 0) return SetDriverError(error, result, "setting the scan parameters");
    *info = ScanInfo{};
    // The size is worked out from the parameters just set, so this call has to follow
    // KOR_SCAN_SetParam.
    result = KOR_SCAN_GetInfo(feeder ? 1 : 0, info);
    if (result != 0) return SetDriverError(error, result, "working out the image size");
    if (info->imageWidth <= 0 || info->imageHeight <= 0)
        return SetClientError(error, kFaultTooSmall,
                              "the scan area is smaller than one pixel at this resolution");
    return true;
}

ImageDescription PreparedImage(const ScanInfo& info, int32_t scanMode, bool feeder) {
    return ImageDescription{info.imageWidth, info.imageHeight, BitsPerPixelOf(scanMode),
                            info.xDpi,       info.yDpi,        feeder};
}

bool BeginPageScan(PageScanner* page, const ScanInfo& info, int32_t scanMode, bool feeder,
                   int32_t chunkBytes, ClientError* error) {
    // Gives back the scan and buffer of a reused page before the reset below would lose track of
    // them. The record must therefore be initialised before its first use.
    EndPageScan(page);
    *page = PageScanner{};
    ScanStartInfo start{};
    int32_t result = KOR_SCAN_StartScan(0, 0, &start);
    // Set before the result is looked at, so that EndPageScan calls KOR_SCAN_EndScan after a
    // failed start too.
    page->scanning = true;
    if (result != 0) return SetDriverError(error, result, "starting the scan");
    page->image = PreparedImage(info, scanMode, feeder);
    // A stride shorter than one row's bytes is refused as well, since readers take a full row from
    // each stride.
    if (start.imageHeight <= 0 || start.imageWidth <= 0 ||
        start.rowStride < ImageRowBytes(page->image))
        return SetClientError(error, kFaultNoImageSize,
                              "the scanner announced an image of no size");
    // Extra rows are accepted because NextPageRows stops at the prepared height; the width must
    // match exactly.
    if (start.imageWidth != page->image.width || start.imageHeight < page->image.height)
        return SetClientError(error, kFaultNoImageSize,
                              "the scanner announced " + std::to_string(start.imageWidth) + " x " +
                                  std::to_string(start.imageHeight) + " pixels for a page of " +
                                  std::to_string(page->image.width) + " x " +
                                  std::to_string(page->image.height));
    page->stride = start.rowStride;
    // Whole rows only: 65536 bytes at a stride of 2552 make 25 rows. A stride larger than
    // chunkBytes gives 0, which is raised to one row.
    page->chunk = chunkBytes / page->stride;
    if (page->chunk < 1) page->chunk = 1;
    if (page->chunk > kMostRowsPerRead) page->chunk = kMostRowsPerRead;
    page->rows = static_cast<uint8_t*>(
        std::malloc(static_cast<size_t>(page->chunk) * static_cast<size_t>(page->stride)));
    if (!page->rows) return SetClientError(error, kFaultOutOfMemory, "out of memory");
    return true;
}

bool NextPageRows(PageScanner* page, PageRows* rows, ClientError* error) {
    // The last chunk asks only for what is left: 110 rows in chunks of 25 are read as four full
    // chunks and one of 10.
    int32_t left = page->image.height - page->rowsDone;
    int32_t wanted = left < page->chunk ? left : page->chunk;
    int32_t got = KOR_SCAN_GetData(page->rows, 0, 0, wanted);
    // Only a negative count is an error; 0 passes on as an empty chunk and ends the page below.
    if (got < 0) return SetDriverError(error, got, "reading the image");
    if (got > wanted) got = wanted; // never take more rows than the buffer was asked for
    *rows = PageRows{page->rows, got, page->rowsDone};
    // Advanced after rows has taken the old value as the number of its first row.
    page->rowsDone += got;
    // The last row, or the device ended the image (a feeder page).
    if (page->rowsDone >= page->image.height || got < wanted) page->ended = true;
    return true;
}

// Both the flag and the pointer are cleared, so a second call ends no scan and frees nothing.
void EndPageScan(PageScanner* page) {
    if (page->scanning) KOR_SCAN_EndScan();
    page->scanning = false;
    std::free(page->rows);
    page->rows = nullptr;
}
