// One page through the client's page scanner, encoded chunk by chunk.
#include "escl/escl_page.h"

#include <cstring>

#include "scanner_queries.h"
#include "virtual_setup.h"

namespace {

// Rows asked of the scanner at a time: about this many bytes, so that
// other requests are answered between chunks.
constexpr int32_t kChunkBytes = 64 * 1024;

bool KeepBytes(void* context, const uint8_t* data, size_t size) {
    auto* page = static_cast<EsclPage*>(context);
    page->pending.append(reinterpret_cast<const char*>(data), size);
    return true;
}

bool Refuse(EsclPage* page, EsclPageRefusal* refusal, int status, std::string reason) {
    AbandonEsclPage(page);
    *refusal = EsclPageRefusal{status, std::move(reason)};
    return false;
}

// Scans the next chunk of rows into the encoder; at the last row the scan
// ends and the image is completed.
bool ScanChunk(EsclPage* page, std::string* error) {
    PageRows rows{};
    ClientError failure;
    if (!NextPageRows(&page->scan, &rows, &failure)) {
        *error = failure.text;
        return false;
    }
    if (!EncodeRows(page->encoder, rows.data, rows.count, page->scan.stride, error)) return false;
    if (!page->scan.ended) return true;
    EndPageScan(&page->scan);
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
    ClientError failure;
    if (settings.feeder) {
        int loaded = FeederLoaded(&failure);
        if (loaded < 0) return Refuse(page, refusal, 500, failure.text);
        if (loaded == 0) return Refuse(page, refusal, 404, "the document feeder is empty");
    }
    ScanRequest request = ScanRequestOf(settings);
    ScanParameters parameters;
    BuildScanParameters(request,
                        ScanArea{settings.left, settings.top, settings.left + settings.width,
                                 settings.top + settings.height},
                        &parameters);
    ScanInfo info{};
    if (!PreparePageScan(parameters.param, settings.feeder, &info, &failure))
        return failure.fault == kFaultTooSmall
                   ? Refuse(page, refusal, 409, "the region is smaller than one pixel")
                   : Refuse(page, refusal, 500, failure.text);
    page->active = true;
    if (!BeginPageScan(&page->scan, info, request.scanMode, settings.feeder, kChunkBytes, &failure))
        return Refuse(page, refusal, 500, failure.text);
    std::string error;
    page->encoder = OpenImageEncoder(request.format, page->scan.image, settings.jpegQuality,
                                     KeepBytes, page, &error);
    if (!page->encoder) return Refuse(page, refusal, 500, error);
    if (!ScanChunk(page, &error)) return Refuse(page, refusal, 500, error);
    if (page->scan.rowsDone == 0)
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
    EndPageScan(&page->scan);
    if (page->encoder) DiscardImageEncoder(page->encoder);
    page->encoder = nullptr;
    page->active = false;
    std::string().swap(page->pending);
    page->taken = 0;
}
