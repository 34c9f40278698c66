// The document on the glass: the built-in chart or a PNG, white outside it
// and outside the bed.
#include <algorithm>
#include <cstring>
#include <utility>

#include "virtual_internal.h"

// Empties the feeder queue and its position along with the document. Sensor rows already seen are
// left alone, so VirtualUseTestChart follows this with ForgetSensorRows.
void ResetDocument(VirtualScanner* s) {
    s->document = VirtualDocument{};
    s->feederDocuments.clear();
    s->feederFed = 0;
}

void FeedDocument(VirtualScanner* s) {
    if (s->feederDocuments.empty()) return;
    // Once the queue runs out, its last document repeats: with two queued, successive feeds take
    // index 0, 1, 1 and so on.
    size_t page = std::min(s->feederFed, s->feederDocuments.size() - 1);
    ++s->feederFed;
    // Copied rather than moved, because the last page may be fed again.
    s->document = s->feederDocuments[page];
    ForgetSensorRows(s);
}

// A document swapped under a running scan shows from the next line read on.
void ForgetSensorRows(VirtualScanner* s) {
    ForgetSeenRows(&s->run);
}

uint32_t DocumentLineKey(const VirtualScanner* s, int32_t line600) {
    if (line600 < 0 || line600 >= s->bedLines600) return 0;
    return ChartLineKey(line600);
}

void RenderDocumentLine(const VirtualScanner* s, int32_t line600, int32_t column0, int32_t count,
                        uint8_t* rgb) {
    // White goes down first and the renderers overwrite only what they cover, so the early returns
    // here and in RenderPngLine leave white paper.
    memset(rgb, 255, size_t(count) * 3);
    if (line600 < 0 || line600 >= s->bedLines600 || column0 >= s->bedColumns600) return;
    int32_t first = std::max(column0, 0);
    // With column0 = -2 and count = 5 on a wider bed, first is 0 and end is 3: three pixels are
    // drawn, starting 6 bytes into rgb.
    int32_t end = std::min(column0 + count, s->bedColumns600);
    if (end <= first) return;
    uint8_t* dst = rgb + size_t(first - column0) * 3;
    if (s->document.isPng)
        RenderPngLine(&s->document, line600, first, end - first, dst);
    else
        RenderChartLine(line600, first, end - first, dst);
}

bool VirtualLoadDocument(VirtualScanner* s, const char* pngPath, const char** error) {
    static const char* const kNoScanner = "no scanner";
    if (!s) {
        if (error) *error = kNoScanner;
        return false;
    }
    static const char* const kNoMemory = "out of memory while loading the PNG file";
    try {
        // Decoded into a local, so a failed or throwing load leaves the current document as it
        // was.
        VirtualDocument loaded{};
        const char* message = nullptr;
        if (!LoadPngDocument(&loaded, pngPath, s->bedColumns600, s->bedLines600, &message)) {
            if (error) *error = message;
            return false;
        }
        // The maps need the size and resolution that LoadPngDocument sets, and RenderPngLine looks
        // up its columns and lines in them.
        MapPngDocument(&loaded, s->bedColumns600, s->bedLines600);
        s->document = std::move(loaded);
        ForgetSensorRows(s);
        return true;
    } catch (...) {
        if (error) *error = kNoMemory;
        return false;
    }
}

bool VirtualAddFeederDocument(VirtualScanner* s, const char* pngPath, const char** error) {
    if (!s) {
        if (error) *error = "no scanner";
        return false;
    }
    try {
        VirtualDocument loaded{};
        const char* message = nullptr;
        if (!LoadPngDocument(&loaded, pngPath, s->bedColumns600, s->bedLines600, &message)) {
            if (error) *error = message;
            return false;
        }
        MapPngDocument(&loaded, s->bedColumns600, s->bedLines600);
        // Only queued: the document on the glass changes when FeedDocument runs, so no sensor rows
        // need forgetting here.
        s->feederDocuments.push_back(std::move(loaded));
        return true;
    } catch (...) {
        if (error) *error = "out of memory while loading the PNG file";
        return false;
    }
}

void VirtualUseTestChart(VirtualScanner* s) {
    if (!s) return;
    ResetDocument(s);
    ForgetSensorRows(s);
}

uint8_t VirtualDocumentSample(const VirtualScanner* s, int channel, int column, int line) {
    // Bad arguments read as 255, the same value as white paper.
    if (!s || channel < 0 || channel > 2) return 255;
    uint8_t rgb[3];
    RenderDocumentLine(s, line, column, 1, rgb);
    return rgb[channel];
}
