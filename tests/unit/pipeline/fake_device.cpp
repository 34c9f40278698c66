/*
 * Answers the pipeline's device calls from one global record, gFake, which a test fills in
 * beforehand and inspects afterwards. Calls report their outcome in the request's head.status, and
 * image lines are made on demand from a running line count, so content continues from read to
 * read. Counters and faults persist until ResetFake.
 */
#include "fake_device.h"

#include <cstring>

#include "qv70drv.h"

FakeDevice gFake;

void ResetFake() {
    gFake = FakeDevice{};
}

int32_t InitASPI() {
    return 1;
}

int32_t Reset_scanner(ResetRequest* request) {
    request->head.status = 0;
    return 0;
}

int32_t Get_parameter(GetRequest* request) {
    request->head.status = 0;
    if (request->head.mask & kGetDataRead) {
        ++gFake.calibrationReads;
        request->head.status = gFake.calibrationStatus;
        const std::vector<uint8_t>& line =
            request->readType == 7 ? gFake.whiteLine : gFake.darkLine;
        // A line that is not exactly 15300 bytes leaves the caller's buffer untouched, yet the
        // status still reports success.
        if (gFake.calibrationStatus == 0 && request->readBuffer != nullptr && line.size() == 15300)
            std::memcpy(request->readBuffer, line.data(), 15300);
    }
    return 0;
}

int32_t Set_parameter(SetRequest* request) {
    ++gFake.setRequests;
    if ((request->head.mask & kSetWindow) && request->window != nullptr) {
        auto* w = reinterpret_cast<WindowBuffer*>(request->window);
        // The window reply is written into the caller's own buffer, even when setStatus makes the
        // request fail.
        w->rows = gFake.rows;
        w->pixelsPerRow = gFake.pixels;
        w->paddedBytesPerRow = gFake.paddedBytes;
        w->bytesPerRow = gFake.bytes;
    }
    request->head.status = gFake.setStatus;
    return 0;
}

int32_t Start_scan(StartRequest* request) {
    ++gFake.startRequests;
    request->head.status = gFake.startStatus;
    return request->head.status;
}

int32_t Abort_scan(AbortRequest* request) {
    ++gFake.abortRequests;
    request->head.status = 0;
    return 0;
}

int32_t Read_image_data(ReadRequest* request) {
    FakeDevice& f = gFake;
    // Recorded before the fault check, so failed reads count towards failNthRead too.
    f.reads.push_back({request->lines, request->bytes, f.linesSent});
    if (f.failNthRead > 0 && static_cast<int>(f.reads.size()) == f.failNthRead) {
        request->head.status = f.failStatus;
        return 0;
    }
    uint32_t lines = request->lines;
    bool ended = false;
    // Reaching the end exactly also counts as ended. With an end at 29 and 24 lines sent, a read
    // of 6 is cut to 5.
    if (f.endAfterLines >= 0 && f.linesSent + lines >= static_cast<uint32_t>(f.endAfterLines)) {
        lines = static_cast<uint32_t>(f.endAfterLines) - f.linesSent;
        ended = true;
    }
    for (uint32_t i = 0; i < lines; ++i) {
        uint8_t* out = request->buffer + static_cast<size_t>(i) * f.lineBytes;
        if (f.makeLine)
            f.makeLine(f.linesSent + i, out);
        else
            std::memset(out, 0, f.lineBytes);
    }
    f.linesSent += lines;
    if (ended) {
        request->lines = static_cast<uint16_t>(lines);
        request->bytes = 0;
    }
    request->head.status = 0;
    return 0;
}
