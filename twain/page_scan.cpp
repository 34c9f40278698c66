// The page loop over KOR_SCAN_SetParam, GetInfo, StartScan, GetData and
// EndScan.
#include "page_scan.h"

#include <new>

// Carries one page through the KOR_SCAN calls, with PageScan holding the state in between. A
// caller prepares, begins, asks for rows until ended is set, then ends the scan. Begin sizes one
// buffer from the announced stride, and each chunk overwrites the chunk before it.
int32_t BitsPerPixelOf(int32_t scanMode) {
    return scanMode == KOR_MODE_COLOR ? 24 : scanMode == KOR_MODE_GRAY ? 8 : 1;
}

int32_t PreparePageScan(const ScanParam& param, bool feeder, ScanInfo* info) {
    int32_t result = KOR_SCAN_SetParam(&param);
    if (result != 0) return result;
    *info = ScanInfo{};
    result = KOR_SCAN_GetInfo(feeder ? 1 : 0, info);
    if (result != 0) return result;
    if (info->imageWidth <= 0 || info->imageHeight <= 0) return KOR_REFUSED;
    return 0;
}

int32_t BeginPageScan(PageScan* page, int32_t scanMode, int32_t chunkBytes) {
    *page = PageScan{};
    ScanStartInfo start{};
    int32_t result = KOR_SCAN_StartScan(0, 0, &start);
    // Set before the result is checked, so that EndPageScan also closes a start that failed.
    page->scanning = true;
    if (result != 0) return result;
    page->bits = BitsPerPixelOf(scanMode);
    page->width = start.imageWidth;
    page->height = start.imageHeight;
    page->stride = start.rowStride;
    // Rounded up to whole bytes: 850 one-bit pixels take (850 + 7) / 8 = 107.
    page->rowBytes = (page->width * page->bits + 7) / 8;
    if (page->width <= 0 || page->height <= 0 || page->stride < page->rowBytes) return KOR_REFUSED;
    page->chunk = chunkBytes / page->stride;
    // A row longer than chunkBytes still goes through, one at a time.
    if (page->chunk < 1) page->chunk = 1;
    if (page->chunk > 65535) page->chunk = 65535;
    try {
        page->rows.resize(static_cast<size_t>(page->chunk) * page->stride);
    } catch (const std::bad_alloc&) {
        return KOR_OUT_OF_MEMORY;
    }
    return 0;
}

int32_t NextPageRows(PageScan* page, PageRows* rows) {
    *rows = PageRows{};
    // Without a running scan the caller gets no rows and ended set, so its loop stops.
    if (page->ended || !page->scanning) {
        page->ended = true;
        return 0;
    }
    int32_t left = page->height - page->rowsDone;
    int32_t wanted = left < page->chunk ? left : page->chunk;
    int32_t got = KOR_SCAN_GetData(page->rows.data(), 0, 0, wanted);
    if (got < 0) return got;
    // Keeps count within the buffer and rowsDone within height.
    if (got > wanted) got = wanted;
    page->rowsDone += got;
    // Fewer rows than asked: the device ended the page (a feeder page).
    if (got < wanted || page->rowsDone >= page->height) page->ended = true;
    rows->data = page->rows.data();
    rows->count = got;
    return 0;
}

void EndPageScan(PageScan* page) {
    if (page->scanning) KOR_SCAN_EndScan();
    page->scanning = false;
    page->rows.clear();
    page->rows.shrink_to_fit();
}
