// One page from KOR_SCAN_SetParam to KOR_SCAN_EndScan, encoded chunk by chunk.
#include "escl/escl_page.h"

#include <cstdlib>
#include <cstring>

#include "device_status.h"
#include "driver_errors.h"
#include "job_scan_param.h"
#include "qv70_32.h"
#include "virtual_device.h"

namespace {

// Rows asked of KOR_SCAN_GetData at a time: about this many bytes, so that
// other requests are answered between chunks.
constexpr int32_t kChunkBytes = 64 * 1024;

int32_t BitsPerPixel(int32_t mode) {
    return mode == KOR_MODE_COLOR ? 24 : mode == KOR_MODE_GRAY ? 8 : 1;
}

bool KeepBytes(void* context, const uint8_t* data, size_t size) {
    auto* page = static_cast<EsclPage*>(context);
    page->pending.append(reinterpret_cast<const char*>(data), size);
    return true;
}

// eSCL has no brightness or contrast: the scanner's own.
JobScan ScanOf(const EsclJobSettings& s) {
    return JobScan{
        s.feeder, s.scanMode, s.xResolution, s.yResolution, s.left, s.top, s.width, s.height, 0, 0};
}

bool Refuse(EsclPage* page, EsclPageRefusal* refusal, int status, std::string reason) {
    AbandonEsclPage(page);
    *refusal = EsclPageRefusal{status, std::move(reason)};
    return false;
}

// A failed export: its status as the device table has it.
bool RefuseDriver(EsclPage* page, EsclPageRefusal* refusal, int32_t result, const char* doing) {
    return Refuse(page, refusal, ClassifyDriverResult(result).esclStatus,
                  DescribeDriverFailure(result, doing));
}

// Scans the next chunk of rows into the encoder; at the last row the scan
// ends and the image is completed.
bool ScanChunk(EsclPage* page, std::string* error) {
    int32_t left = page->image.height - page->rowsDone;
    int32_t wanted = left < page->chunk ? left : page->chunk;
    int32_t got = KOR_SCAN_GetData(page->rows, 0, 0, wanted);
    if (got < 0) {
        *error = DescribeDriverFailure(got, "reading the image");
        return false;
    }
    if (got > wanted) got = wanted;
    if (!EncodeRows(page->encoder, page->rows, got, page->stride, error)) return false;
    page->rowsDone += got;
    if (page->rowsDone < page->image.height && got == wanted) return true;
    // The last row, or the device ended the image (a feeder page).
    KOR_SCAN_EndScan();
    page->scanning = false;
    ImageEncoder* encoder = page->encoder;
    page->encoder = nullptr;
    page->imageDone = true;
    return FinishImageEncoder(encoder, error);
}

} // namespace

bool BeginEsclPage(EsclPage* page, const EsclJobSettings& settings, EsclPageRefusal* refusal) {
    AbandonEsclPage(page);
    *page = EsclPage{};
    // The virtual scanner's log of commands would grow with every page of a
    // server that runs for days; nothing here reads it.
    ForgetVirtualCommands();
    if (settings.feeder) {
        int32_t feeder = KOR_SCAN_IfADFWork();
        if (feeder < 0 || feeder == KOR_MIRROR_OUT_OF_MEMORY)
            return RefuseDriver(page, refusal, feeder, "asking the document feeder");
        if (feeder == 0) return Refuse(page, refusal, 404, "the document feeder is empty");
    }
    JobScanParam param;
    BuildJobScanParam(ScanOf(settings), &param);
    int32_t result = KOR_SCAN_SetParam(&param.param);
    if (result != 0) return RefuseDriver(page, refusal, result, "setting the scan parameters");
    ScanInfo info{};
    result = KOR_SCAN_GetInfo(settings.feeder ? 1 : 0, &info);
    if (result != 0) return RefuseDriver(page, refusal, result, "working out the image size");
    if (info.imageWidth <= 0 || info.imageHeight <= 0)
        return Refuse(page, refusal, 409, "the region is smaller than one pixel");
    page->active = true;
    ScanStartInfo start{};
    result = KOR_SCAN_StartScan(0, 0, &start);
    page->scanning = true;
    if (result != 0) return RefuseDriver(page, refusal, result, "starting the scan");
    page->image = PageImage{start.imageWidth, start.imageHeight, BitsPerPixel(settings.scanMode),
                            info.xDpi,        info.yDpi,         settings.feeder};
    page->stride = start.rowStride;
    if (start.imageWidth <= 0 || start.imageHeight <= 0 ||
        start.rowStride < (start.imageWidth * page->image.bitsPerPixel + 7) / 8)
        return Refuse(page, refusal, 500, "the scanner announced an image of no size");
    page->chunk = kChunkBytes / page->stride;
    if (page->chunk < 1) page->chunk = 1;
    page->rows = static_cast<uint8_t*>(
        std::malloc(static_cast<size_t>(page->chunk) * static_cast<size_t>(page->stride)));
    if (!page->rows) return Refuse(page, refusal, 500, "out of memory");
    std::string error;
    page->encoder = OpenImageEncoder(settings.format, page->image, KeepBytes, page, &error);
    if (!page->encoder) return Refuse(page, refusal, 500, error);
    if (!ScanChunk(page, &error)) return Refuse(page, refusal, 500, error);
    if (page->rowsDone == 0)
        return Refuse(page, refusal, settings.feeder ? 404 : 500,
                      settings.feeder ? "the document feeder delivered no page"
                                      : "the scanner delivered no image");
    return true;
}

ssize_t TakeEsclPageBytes(EsclPage* page, char* out, size_t max, std::string* error) {
    if (!page->active) {
        *error = "the page was given up";
        return -1;
    }
    while (page->taken == page->pending.size() && !page->imageDone) {
        page->pending.clear();
        page->taken = 0;
        if (!ScanChunk(page, error)) {
            AbandonEsclPage(page);
            return -1;
        }
    }
    size_t left = page->pending.size() - page->taken;
    if (left == 0) {
        AbandonEsclPage(page); // the page is complete: this only frees it
        return 0;
    }
    size_t count = left < max ? left : max;
    std::memcpy(out, page->pending.data() + page->taken, count);
    page->taken += count;
    return static_cast<ssize_t>(count);
}

void AbandonEsclPage(EsclPage* page) {
    if (page->scanning) KOR_SCAN_EndScan();
    page->scanning = false;
    if (page->encoder) DiscardImageEncoder(page->encoder);
    page->encoder = nullptr;
    std::free(page->rows);
    page->rows = nullptr;
    page->active = false;
    std::string().swap(page->pending);
    page->taken = 0;
}
