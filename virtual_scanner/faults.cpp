// Fault switches. Each is checked as a command arrives, before the command
// itself runs; the first that applies decides the outcome.
#include <algorithm>
#include <cstring>

#include "virtual_internal.h"

namespace {

// Picks the additional sense code that goes with an injected sense key; a key without a case here
// gets 0.
uint8_t AscForKey(uint8_t key) {
    switch (key) {
    case kSenseNotReady:
        return kAscNotReady;
    case kSenseHardwareError:
        return kAscInternalFailure;
    case kSenseIllegalRequest:
        return kAscInvalidCdbField;
    case kSenseUnitAttention:
        return kAscPowerOnReset;
    default:
        return 0;
    }
}

} // namespace

void ResetFaults(VirtualFaults* f) {
    memset(f, 0, sizeof(*f));
    // Zero would be a real limit of no lines, so the two line faults need -1 for off after the
    // memset.
    f->stopAfterLines = -1;
    f->earlyEndLines = -1;
}

bool InjectedFault(VirtualScanner* s, const uint8_t* cdb, VirtualOutcome* outcome) {
    VirtualFaults& f = s->faults;
    const uint8_t opcode = cdb[0];
    // Occurrences count every command as it arrives, whatever answers it.
    bool fire = false;
    uint8_t key = 0;
    // No increment in the header: a spent entry is replaced by the last one, which must then be
    // examined at the same index.
    for (int i = 0; i < f.checkCount;) {
        VirtualCheckFault& c = f.checks[i];
        // An entry set with nth = 2 drops to 1 on the first matching opcode and fires on the
        // second.
        if (c.opcode == opcode && --c.remaining <= 0) {
            // If several entries run out on one command, the first reached gives the key and the
            // others are spent with it.
            if (!fire) fire = true, key = c.senseKey;
            f.checks[i] = f.checks[--f.checkCount];
            continue;
        }
        ++i;
    }
    // Answers whatever the opcode, once. A check that ran out on this same command has already
    // been removed above and is not reported later.
    if (f.unitAttention) {
        f.unitAttention = false;
        *outcome = OutcomeCheck(kSenseUnitAttention, kAscPowerOnReset);
        return true;
    }
    if (fire) {
        *outcome = OutcomeCheck(key, AscForKey(key));
        return true;
    }
    if (opcode == kOpInquiry && f.inquiry) {
        *outcome = OutcomeCheck(kSenseHardwareError, kAscInternalFailure);
        return true;
    }
    if (opcode == kOpTestUnitReady && f.notReadyPolls != 0) {
        // A positive count wears off, 3 giving three not-ready replies; a negative one stays until
        // it is set again or cleared.
        if (f.notReadyPolls > 0) --f.notReadyPolls;
        *outcome = OutcomeCheck(kSenseNotReady, kAscNotReady, 0x01);
        return true;
    }
    return false;
}

void VirtualFaultNotReady(VirtualScanner* s, int polls) {
    if (s) s->faults.notReadyPolls = polls < 0 ? -1 : polls;
}

void VirtualFaultUnitAttentionOnce(VirtualScanner* s) {
    if (s) s->faults.unitAttention = true;
}

void VirtualFaultCheckCondition(VirtualScanner* s, uint8_t opcode, int nth, uint8_t senseKey) {
    if (!s || nth <= 0) return;
    VirtualFaults& f = s->faults;
    const int slots = static_cast<int>(sizeof(f.checks) / sizeof(f.checks[0]));
    // With the table full, a further request is dropped; slots free up as entries fire or the
    // faults are reset.
    if (f.checkCount >= slots) return;
    f.checks[f.checkCount++] =
        VirtualCheckFault{opcode, nth, static_cast<uint8_t>(senseKey & 0x0F)};
}

void VirtualFaultDataPhase(VirtualScanner* s, uint8_t opcode, int32_t delta) {
    if (s) s->faults.dataPhase[opcode] = delta;
}

void VirtualFaultPassThrough(VirtualScanner* s, bool fail) {
    if (s) s->faults.passThrough = fail;
}

void VirtualFaultInquiry(VirtualScanner* s, bool fail) {
    if (s) s->faults.inquiry = fail;
}

void VirtualFaultStopAfterLines(VirtualScanner* s, int lines) {
    if (!s) return;
    s->faults.stopAfterLines = lines < 0 ? -1 : lines;
    // A scan under way stops making lines there too.
    if (s->run.active) s->run.stopAt = lines < 0 ? UINT32_MAX : static_cast<uint32_t>(lines);
}

void VirtualFaultEarlyEnd(VirtualScanner* s, int lines) {
    if (!s) return;
    s->faults.earlyEndLines = lines < 0 ? -1 : lines;
    // The new total never falls below the lines already read nor rises above the old total. With
    // 300 read of 1000, a limit of 100 gives 300, 500 gives 500 and 2000 leaves 1000.
    if (s->run.active && lines >= 0)
        s->run.totalLines =
            std::max(s->run.linesRead, std::min<uint32_t>(s->run.totalLines, uint32_t(lines)));
}

void VirtualClearFaults(VirtualScanner* s) {
    if (!s) return;
    ResetFaults(&s->faults);
    // Lifts the stop on the running scan, but a total already shortened by VirtualFaultEarlyEnd
    // stays short.
    if (s->run.active) s->run.stopAt = UINT32_MAX;
}
