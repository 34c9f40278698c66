// What a user does to the device and what a test may look at: the feeder
// stack, the scan button, the line speed and buffer, the visible state.
#include "virtual_internal.h"

void VirtualSetFeederPages(VirtualScanner* s, int count, int32_t lengthThousandths) {
    if (!s) return;
    s->feederPages = count > 0 ? count : 0;
    s->feederPageLength = lengthThousandths > 0 ? lengthThousandths : 0;
}

int VirtualFeederPagesLeft(const VirtualScanner* s) {
    return s ? s->feederPages : 0;
}

void VirtualPressButton(VirtualScanner* s, bool pressed) {
    if (s) s->buttonPressed = pressed;
}

void VirtualSetTiming(VirtualScanner* s, uint32_t linesPerSecond, uint32_t bufferBytes) {
    if (!s) return;
    UpdateProduction(s); // lines made so far stay made
    s->linesPerSecond = linesPerSecond;
    s->bufferBytes = bufferBytes;
}

void VirtualGetState(const VirtualScanner* s, VirtualState* state) {
    if (!s || !state) return;
    state->scanning = s->run.active;
    state->aborted = s->run.aborted;
    state->sourceMode = s->sourceMode;
    state->optionMode = s->optionMode;
    state->lastAbortByte = s->lastAbortByte;
    state->linesSent = s->run.linesRead;
    state->windowRows = s->window.valid ? WindowRows(s->window) : 0;
}
