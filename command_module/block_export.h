// The prologue and epilogue the six block exports share: refuse a missing
// block, answer "no scanner" until one is identified, and write the result
// into the block's status.
#pragma once

#include <cstdint>

#include "command_state.h"
#include "request_blocks.h"

// Whether a block acts on every call or only with kRequestRun in its mask
// (without it the block succeeds doing nothing).
enum class BlockRun : uint8_t { Always, WhenAsked };

// Runs run on the block and stores its result in the block's status.
template <typename Request>
int32_t Run_block(Request* request, BlockRun when, int32_t (*run)(Request*)) {
    if (request == nullptr) return kStatusBadCommand;
    if (gCommandState.deviceReady == 0) {
        request->head.status = kStatusNoScanner;
        return kStatusNoScanner;
    }
    const bool asked = when == BlockRun::Always || (request->head.mask & kRequestRun) != 0;
    const int32_t status = asked ? run(request) : kStatusOk;
    request->head.status = status;
    return status;
}
