// The vendor mode page: MODE SENSE reports source, feeder and button; MODE
// SELECT sets the source, the option mode, resets the button or aborts.
#include <algorithm>
#include <cstring>

#include "virtual_internal.h"

namespace {
constexpr uint8_t kPageLength = 0x10;  // byte 5 of every page the host sends
constexpr uint8_t kButtonMark = 0x88;  // byte 8: pressed / reset
constexpr uint8_t kFeederEmpty = 0x02; // byte 7 bit 1: feeder not usable
constexpr uint8_t kAbortBit = 0x02;    // byte 6 bit 1: abort page
} // namespace

VirtualOutcome HandleModeSense(VirtualScanner* s, uint32_t allocation) {
    uint8_t page[sizeof(ModePage)] = {};
    page[0] = sizeof(page) - 1; // mode data length
    page[4] = 0;                // page code
    page[5] = 0x0A;             // page length: bytes 6-15
    page[6] = s->optionOn ? 5 : (s->feederSource ? 0 : 1);
    page[7] = s->feederPages > 0 ? 0 : kFeederEmpty;
    page[8] = s->buttonPressed ? kButtonMark : 0;
    page[9] = s->run.active ? 1 : 0;
    uint32_t n = std::min<uint32_t>(allocation, sizeof(page));
    PutReply(s, page, n);
    return OutcomeGood(n);
}

VirtualOutcome HandleModeSelect(VirtualScanner* s, const uint8_t* page, uint32_t length) {
    if (length != sizeof(ModePage))
        return OutcomeCheck(kSenseIllegalRequest, kAscParameterListLength);
    if (page[4] != 0 || page[5] != kPageLength)
        return OutcomeCheck(kSenseIllegalRequest, kAscInvalidListField);
    if (page[8] == kButtonMark) {
        s->buttonPressed = false;
        return OutcomeGood();
    }
    if (page[8] != 0) return OutcomeCheck(kSenseIllegalRequest, kAscInvalidListField);
    const uint8_t code = page[6];
    if (code & kAbortBit) {
        if (code & ~0x07) return OutcomeCheck(kSenseIllegalRequest, kAscInvalidListField);
        s->lastAbortByte = code;
        if (s->run.active) StopScan(s, true);
        return OutcomeGood();
    }
    switch (code) {
    case 5:
        s->optionOn = true;
        s->optionMode = code;
        return OutcomeGood();
    case 1: // flatbed; the same byte switches the option mode off
        s->feederSource = false;
        s->optionOn = false;
        s->sourceMode = code;
        s->optionMode = code;
        return OutcomeGood();
    case 0:
        s->feederSource = true;
        s->sourceMode = code;
        return OutcomeGood();
    default:
        break;
    }
    return OutcomeCheck(kSenseIllegalRequest, kAscInvalidListField);
}
