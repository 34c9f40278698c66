// Read_image_data: waits until the scanner holds the lines asked for (or
// reports the end of a document), then reads them in transfers of whole
// lines of at most 64 KiB.
#include <algorithm>
#include <span>

#include "block_export.h"
#include "command_state.h"
#include "qv70drv.h"
#include "scsi_transport.h"

namespace {

// A scanner whose ready-line count stands still this long without an end
// mark has stopped producing lines.
constexpr uint32_t kLineWaitLimitMs = 30000;

int32_t QueryBufferStatus(BufferStatus* reply) {
    return Send_command(kOpGetDataBufferStatus, Record_bytes(*reply), 0, 0);
}

bool EndMarkCounts(const BufferStatus& reply) {
    return gCommandState.sourceModeLatch != 0 && BufferStatusEndMark(reply);
}

int32_t EndOfDocument(ReadRequest* r, uint16_t lines) {
    r->lines = lines;
    r->bytes = 0;
    return kStatusOk;
}

int32_t ReadRun(ReadRequest* r) {
    const uint16_t lines = r->lines;
    const uint32_t bytes = r->bytes;
    uint8_t* const buffer = r->buffer;
    // Requests the transfer plan cannot split into whole lines.
    if (lines == 0 || buffer == nullptr) return kStatusBadCommand;
    const uint32_t bpl = bytes / lines;
    const std::span<uint8_t> image{buffer, bytes};
    if (bpl > kMaxImageTransfer) return kStatusBadCommand;

    bool endFlag = false;
    BufferStatus reply;
    int32_t status = QueryBufferStatus(&reply);
    if (status < 0) return status;

    uint16_t ready = 0;
    uint16_t mostReady = BufferStatusLinesReady(reply);
    uint32_t since = PlatformTickCount();
    for (;;) {
        ready = BufferStatusLinesReady(reply);
        if (EndMarkCounts(reply)) {
            // More lines ready than asked for is not yet the last block:
            // the rest comes with the next call, so none is lost.
            endFlag = ready <= lines;
            break;
        }
        if (ready >= lines) break;
        const uint32_t now = PlatformTickCount();
        if (ready > mostReady) {
            mostReady = ready;
            since = now;
        } else if (now - since >= kLineWaitLimitMs) {
            return kStatusFailed;
        }
        status = QueryBufferStatus(&reply);
        if (status < 0) return status;
    }

    if (ready == 0) {
        // Only an end mark gets here: whatever is left is read as it comes.
        status = Send_command(kOpRead, image, 0, bytes);
        QueryBufferStatus(&reply);
        if (endFlag || EndMarkCounts(reply)) return EndOfDocument(r, 0);
        return status;
    }

    const uint32_t wanted = std::min<uint32_t>(lines, ready);
    if (bytes <= kMaxImageTransfer) {
        status = Send_command(kOpRead, image, 0, wanted == lines ? bytes : bpl * wanted);
    } else {
        const uint32_t perTransfer = kMaxImageTransfer / bpl;
        uint32_t offset = 0;
        status = kStatusOk;
        for (uint32_t left = wanted; left > 0;) {
            const uint32_t count = std::min(perTransfer, left);
            // A failed transfer does not end the loop (the scanner keeps its
            // place in the image), but it is not hidden by later ones either.
            const int32_t one =
                Send_command(kOpRead, image.subspan(offset, bpl * count), 0, bpl * count);
            if (one < 0 || status >= 0) status = one;
            offset += bpl * count;
            left -= count;
        }
    }

    if (status >= 0) return endFlag ? EndOfDocument(r, ready) : kStatusOk;
    if (QueryBufferStatus(&reply) < 0) return endFlag ? EndOfDocument(r, ready) : status;
    // As in the wait: with more lines held than asked for, the end mark does
    // not explain the failure, and ending the document would drop those lines.
    if (EndMarkCounts(reply) && BufferStatusLinesReady(reply) <= lines) return EndOfDocument(r, 0);
    return endFlag ? EndOfDocument(r, ready) : status;
}

} // namespace

QV70_EXPORT int32_t QV70_CALL Read_image_data(ReadRequest* request) {
    return Run_block(request, BlockRun::WhenAsked, ReadRun);
}
