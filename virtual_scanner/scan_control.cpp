// SCAN, GET DATA BUFFER STATUS and READ of image data: the scan's life, the
// line production in virtual time and the device buffer.
#include <algorithm>
#include <cstring>

#include "qv70_platform.h"
#include "virtual_internal.h"

namespace {

// HandleScan checks the request, copies the window into the run and sets its counters to zero. No
// timer runs: UpdateProduction works out how many lines exist whenever a command asks.
// HandleBufferStatus reports the lines made but not yet read, and HandleReadImage delivers them,
// which frees room for more. Throughout a scan linesRead stays at or below linesMade, and
// linesMade at or below totalLines.
constexpr uint32_t kStatusBytes = sizeof(BufferStatus);

uint32_t CapacityLines(const VirtualScanner* s) {
    if (s->bufferBytes == 0 || s->run.lineBytes == 0) return UINT32_MAX;
    // At least one line always fits; otherwise a buffer smaller than a line would stall the scan
    // for ever.
    return std::max<uint32_t>(1, s->bufferBytes / s->run.lineBytes);
}

// Lines of one feeder page that fall inside the window.
uint32_t PageLines(const VirtualScanner* s, const VirtualWindow& w) {
    int64_t length = s->feederPageLength > 0 ? s->feederPageLength : s->bedLength;
    // The page length is turned into lines at the window's resolution, less the lines above the
    // window: 11000 thousandths at 300 dpi is 3300 lines, and an offset of 100 leaves 3200. A
    // window starting below the page's end gives 0.
    int64_t lines = (length * w.resolutionY + 500) / 1000 - int64_t(w.upperLeftY);
    return static_cast<uint32_t>(std::clamp<int64_t>(lines, 0, w.areaLength));
}

void ChooseChannelOrder(VirtualScanner* s) {
    VirtualRun& r = s->run;
    const bool oldRows = s->model == 4 && s->lineGap600 == 8;
    if (s->model == 7) {
        r.lead = 2, r.middle = 1, r.last = 0;
    } else if (oldRows) {
        r.lead = 0, r.middle = 2, r.last = 1;
    } else {
        r.lead = 0, r.middle = 1, r.last = 2;
    }
}

} // namespace

// The line counters stay as they are, but with the run inactive no lines are reported ready. An
// aborted run refuses reads until the next SCAN.
void StopScan(VirtualScanner* s, bool aborted) {
    s->run.active = false;
    s->run.aborted = aborted;
}

void UpdateProduction(VirtualScanner* s) {
    VirtualRun& r = s->run;
    if (!r.active) return;
    const uint32_t limit = std::min(r.totalLines, r.stopAt);
    // Summed in 64 bits because an unlimited buffer counts as UINT32_MAX lines, which would
    // overflow once anything had been read.
    const uint64_t room = uint64_t(r.linesRead) + CapacityLines(s);
    const uint32_t ceiling = static_cast<uint32_t>(std::min<uint64_t>(limit, room));
    if (s->linesPerSecond == 0) {
        r.linesMade = std::max(r.linesMade, ceiling);
        return;
    }
    const uint32_t now = PlatformTickCount();
    const uint32_t elapsed = now - r.lastTick; // wrap-safe
    // Updated before the full-buffer test, so time spent waiting for room is not credited later.
    r.lastTick = now;
    if (r.linesMade >= ceiling) {
        // A full buffer holds the carriage; no credit builds up meanwhile.
        r.credit = 0;
        return;
    }
    // Credit counts thousandths of a line: 25 ms at 300 lines per second adds 7500, which makes 7
    // lines and carries 500. Without the carry, frequent polling would lose the fractions.
    r.credit += uint64_t(elapsed) * s->linesPerSecond;
    const uint64_t lines = r.credit / 1000;
    r.credit %= 1000;
    r.linesMade = static_cast<uint32_t>(std::min<uint64_t>(ceiling, r.linesMade + lines));
}

VirtualOutcome HandleScan(VirtualScanner* s, const uint8_t* list, uint32_t length) {
    if (length == 0) return OutcomeCheck(kSenseIllegalRequest, kAscParameterListLength);
    if (!s->window.valid) return OutcomeCheck(kSenseIllegalRequest, kAscSequenceError);
    // Each byte of the list is a window identifier, and all must name the one defined window.
    for (uint32_t i = 0; i < length; ++i)
        if (list[i] != s->window.windowId)
            return OutcomeCheck(kSenseIllegalRequest, kAscInvalidListField);
    const VirtualWindow& w = s->window;
    const bool colour = w.composition == 5;
    if (colour && w.deviceAligns) {
        // Device alignment holds row gap plus 10 lines of three channels in memory, so a gap of 8
        // allows narrower windows than a gap of 4.
        const uint32_t limit = kLineMemory / (3 * (s->lineGap600 + 10));
        if (3 * w.areaWidth > limit)
            return OutcomeCheck(kSenseIllegalRequest, kAscInvalidListField);
    }
    uint32_t lines = w.areaLength;
    if (s->feederSource) {
        if (s->feederPages <= 0) return OutcomeCheck(kSenseNotReady, kAscMediumNotPresent);
        // The page is taken only after the checks above, so a refused SCAN costs none.
        s->feederPages--;
        FeedDocument(s);
        lines = PageLines(s, w);
    }
    // An early end shortens the image itself, so the end mark is reported. The stopAt limit below
    // only halts production, and no end mark follows.
    if (s->faults.earlyEndLines >= 0)
        lines = std::min<uint32_t>(lines, static_cast<uint32_t>(s->faults.earlyEndLines));

    // A SCAN during a scan starts over; what was not read is dropped.
    VirtualRun& r = s->run;
    r.started = true;
    r.active = true;
    r.finished = false;
    r.aborted = false;
    r.window = w;
    r.totalLines = lines;
    r.linesMade = 0;
    r.linesRead = 0;
    r.lineBytes = WindowLineBytes(w);
    r.stopAt = s->faults.stopAfterLines >= 0 ? static_cast<uint32_t>(s->faults.stopAfterLines)
                                             : UINT32_MAX;
    // The gap is scaled to the scan resolution and rounded down: 8 lines become 4 at 300 dpi, and
    // 4 become 0 at 100 dpi.
    r.gap = (colour && !w.deviceAligns) ? s->lineGap600 * w.resolutionY / kOpticalDpi : 0;
    r.planar = colour && !w.deviceAligns && s->feederSource && (s->model == 1 || s->model == 2);
    ChooseChannelOrder(s);
    r.lastTick = PlatformTickCount();
    r.credit = 0;
    PrepareRunBuffers(s);
    // An empty image starts out finished, so status shows the end mark and a read succeeds with no
    // bytes.
    if (lines == 0) {
        r.active = false;
        r.finished = true;
    }
    UpdateProduction(s);
    return OutcomeGood();
}

VirtualOutcome HandleBufferStatus(VirtualScanner* s, uint32_t allocation) {
    UpdateProduction(s);
    const VirtualRun& r = s->run;
    uint8_t status[kStatusBytes] = {};
    uint32_t ready = r.active ? r.linesMade - r.linesRead : 0;
    // The end mark: the last line of the image has been made (or the image
    // was read to its end).
    bool end = r.finished || (r.active && r.linesMade >= r.totalLines);
    uint64_t available = uint64_t(ready) * r.lineBytes;
    uint64_t space = s->bufferBytes ? s->bufferBytes : kReplyLimit;
    WriteBig24(status, kStatusBytes - 3);
    status[3] = end ? 0x01 : 0x00;
    WriteBig24(status + 4, static_cast<uint32_t>(std::min<uint64_t>(space, kReplyLimit)));
    WriteBig24(status + 7, static_cast<uint32_t>(std::min<uint64_t>(available, kReplyLimit)));
    WriteBig16(status + 10, std::min<uint32_t>(ready, 0xFFFF));
    WriteBig16(status + 12, std::min<uint32_t>(r.lineBytes, 0xFFFF));
    // A short allocation cuts the reply, while its length field still gives the full size.
    uint32_t n = std::min(allocation, kStatusBytes);
    PutReply(s, status, n);
    return OutcomeGood(n);
}

VirtualOutcome HandleReadImage(VirtualScanner* s, uint32_t length) {
    VirtualRun& r = s->run;
    if (!r.started || r.aborted || (!r.active && !r.finished))
        return OutcomeCheck(kSenseIllegalRequest, kAscSequenceError);
    UpdateProduction(s);
    uint32_t ready = r.active ? r.linesMade - r.linesRead : 0;
    // With 15300-byte lines and 5 ready, a request for 40000 bytes moves 2 lines. A request
    // shorter than one line moves nothing and still succeeds.
    uint32_t lines = r.lineBytes ? std::min(ready, length / r.lineBytes) : 0;
    // Only whole lines that are ready move; a longer request gets a short
    // data phase.
    uint8_t* out = ReplyBuffer(s, lines * r.lineBytes);
    for (uint32_t i = 0; i < lines; ++i)
        SynthesizeLine(s, r.linesRead + i, out + i * r.lineBytes);
    r.linesRead += lines;
    if (r.active && r.linesRead >= r.totalLines) {
        r.active = false;
        r.finished = true;
    }
    // The read has freed buffer room, so an untimed scan refills it at once.
    UpdateProduction(s);
    return OutcomeGood(lines * r.lineBytes);
}
