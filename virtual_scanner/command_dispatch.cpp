// Command decoding: the CDB is checked against the command set (CDB length,
// data direction, length field), the data phase is staged, the command runs,
// and the SRB status and fixed-format sense are written back.
#include <algorithm>
#include <cstring>

#include "virtual_internal.h"

namespace {

// Plays the device side of a SCSI command for a simulated scanner. ExecuteCommand stages the
// outgoing data in s->received, then lets an injected fault answer or has RunCommand check the CDB
// against kRules and pick a handler. A handler's reply waits in s->reply, and the returned outcome
// says how much of it counts or which sense to report. ExecuteCommand then copies out what fits,
// sets the SRB status and logs the command. Sense from a failed command is also kept in
// s->pendingSense, which the next command other than REQUEST SENSE clears.
enum class LengthField { None, Byte4, Bytes78, Bytes678 };

struct OpcodeRule {
    uint8_t opcode;
    uint8_t cdbLength;
    uint32_t direction;
    LengthField field;
};

const OpcodeRule kRules[] = {
    {kOpTestUnitReady, 6, kSrbFlagsNoData, LengthField::None},
    {kOpRequestSense, 6, kSrbFlagsDataIn, LengthField::Byte4},
    {kOpInquiry, 6, kSrbFlagsDataIn, LengthField::Byte4},
    {kOpModeSelect, 6, kSrbFlagsDataOut, LengthField::Byte4},
    {kOpModeSense, 6, kSrbFlagsDataIn, LengthField::Byte4},
    {kOpScan, 6, kSrbFlagsDataOut, LengthField::Byte4},
    {kOpSendDiagnostic, 6, kSrbFlagsNoData, LengthField::None},
    {kOpSetWindow, 10, kSrbFlagsDataOut, LengthField::Bytes678},
    {kOpRead, 10, kSrbFlagsDataIn, LengthField::Bytes678},
    {kOpSend, 10, kSrbFlagsDataOut, LengthField::Bytes678},
    {kOpGetDataBufferStatus, 10, kSrbFlagsDataIn, LengthField::Bytes78},
};

const OpcodeRule* FindRule(uint8_t opcode) {
    for (const OpcodeRule& r : kRules)
        if (r.opcode == opcode) return &r;
    return nullptr;
}

// The multi-byte fields are big-endian: bytes 6 to 8 of 00 12 C0 mean 4800.
uint32_t LengthOf(const uint8_t* cdb, LengthField field) {
    switch (field) {
    case LengthField::Byte4:
        return cdb[4];
    case LengthField::Bytes78:
        return ReadBig16(cdb + 7);
    case LengthField::Bytes678:
        return ReadBig24(cdb + 6);
    case LengthField::None:
        break;
    }
    return 0;
}

VirtualOutcome RunCommand(VirtualScanner* s, const ScsiScanCmd* cmd, uint32_t direction) {
    const uint8_t* cdb = cmd->Cdb;
    const OpcodeRule* rule = FindRule(cdb[0]);
    if (!rule) return OutcomeCheck(kSenseIllegalRequest, kAscInvalidOpcode);
    if (cmd->CdbLength != rule->cdbLength || direction != rule->direction)
        return OutcomeCheck(kSenseIllegalRequest, kAscInvalidCdbField);
    uint32_t length = LengthOf(cdb, rule->field);
    // A command without a data phase may still carry a parameter length of
    // its own (SEND DIAGNOSTIC bytes 3-4); this device takes none.
    if (rule->field == LengthField::None && (cdb[0] == kOpSendDiagnostic) &&
        ReadBig16(cdb + 3) != 0)
        return OutcomeCheck(kSenseIllegalRequest, kAscInvalidCdbField);
    // The length in the CDB and the transfer length of the request must agree, so the one length
    // given to a handler stands for both.
    if (cmd->TransferLength != length)
        return OutcomeCheck(kSenseIllegalRequest, kAscInvalidCdbField);
    const uint8_t* out = s->received.data();
    switch (cdb[0]) {
    case kOpTestUnitReady:
    case kOpSendDiagnostic:
        return OutcomeGood();
    case kOpRequestSense:
        return HandleRequestSense(s, length);
    case kOpInquiry:
        return HandleInquiry(s, length);
    case kOpModeSelect:
        return HandleModeSelect(s, out, length);
    case kOpModeSense:
        return HandleModeSense(s, length);
    case kOpScan:
        return HandleScan(s, out, length);
    case kOpSetWindow:
        return HandleSetWindow(s, out, length);
    case kOpRead:
        switch (cdb[2]) {
        case 0:
            return HandleReadImage(s, length);
        case 2:
        case 3:
        case 9:
            return HandleReadTables(s, cdb[2], length);
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
            return HandleReadCalibration(s, cdb[2], length);
        default:
            return OutcomeCheck(kSenseIllegalRequest, kAscInvalidCdbField);
        }
    case kOpSend:
        return HandleSend(s, cdb[2], out, length);
    case kOpGetDataBufferStatus:
        return HandleBufferStatus(s, length);
    default:
        break;
    }
    // An opcode added to kRules without a case above ends here, refused like an unknown one.
    return OutcomeCheck(kSenseIllegalRequest, kAscInvalidOpcode);
}

} // namespace

void BuildSense(uint8_t* sense, uint8_t key, uint8_t asc, uint8_t ascq) {
    memset(sense, 0, kSenseLength);
    sense[0] = 0x70; // current error, fixed format
    sense[2] = key & 0x0F;
    // The additional length counts the bytes after byte 7, not the whole record.
    sense[7] = kSenseLength - 8;
    sense[12] = asc;
    sense[13] = ascq;
}

// The zeroed buffer belongs to s->reply, so the pointer holds only until the reply is next
// assigned.
uint8_t* ReplyBuffer(VirtualScanner* s, uint32_t bytes) {
    s->reply.assign(bytes, 0);
    return s->reply.data();
}

// An allocation length of 0 is legal; the empty reply has no buffer at all,
// so nothing may be copied into it.
void PutReply(VirtualScanner* s, const uint8_t* data, uint32_t bytes) {
    s->reply.assign(data, data + bytes);
}

bool ExecuteCommand(VirtualScanner* s, const ScsiScanCmd* cmd, uint8_t* data, uint32_t dataLength,
                    uint8_t* srbStatus, uint8_t* sense) {
    const uint8_t opcode = cmd->Cdb[0];
    const uint32_t transfer = cmd->TransferLength;
    const uint32_t direction = cmd->SrbFlags & (kSrbFlagsDataIn | kSrbFlagsDataOut);
    // Never more than the caller's buffer holds, and 0 without a buffer, so the copies below are
    // skipped.
    const uint32_t room = data ? std::min(transfer, dataLength) : 0;

    // False means the command was not handled here: *srbStatus, sense and the pending sense stay
    // untouched.
    if (s->faults.passThrough) {
        LogCommand(s, cmd, 0, 0, 0, nullptr, 0);
        return false;
    }

    // Bytes by which the data phase of this opcode is made shorter (negative) or longer
    // (positive).
    const int64_t delta = s->faults.dataPhase[opcode];

    // Data-out: the device holds what arrived; bytes that never came read as 0.
    uint32_t outBytes = 0;
    s->received.clear();
    if (direction == kSrbFlagsDataOut) {
        s->received.assign(std::min(transfer, kReplyLimit), 0);
        // With a transfer of 100 and a delta of -20, 80 bytes arrive and the last 20 stay 0. A
        // positive delta changes nothing here; it only raises the count further down.
        int64_t got = std::min<int64_t>(transfer, transfer + std::min<int64_t>(delta, 0));
        outBytes = static_cast<uint32_t>(std::clamp<int64_t>(got, 0, room));
        outBytes = std::min<uint32_t>(outBytes, static_cast<uint32_t>(s->received.size()));
        if (outBytes) memcpy(s->received.data(), data, outBytes);
    }

    s->reply.clear();
    // Old sense must go before the command runs, but REQUEST SENSE has to find it still there.
    if (opcode != kOpRequestSense) BuildSense(s->pendingSense, kSenseNoSense, 0, 0);

    VirtualOutcome outcome;
    if (!InjectedFault(s, cmd->Cdb, &outcome)) outcome = RunCommand(s, cmd, direction);

    uint32_t moved = 0;
    if (outcome.check) {
        *srbStatus = kSrbStatusError;
        BuildSense(sense, outcome.senseKey, outcome.asc, outcome.ascq);
        memcpy(s->pendingSense, sense, kSenseLength);
    } else {
        int64_t bus = 0; // bytes the device put on (or took from) the bus
        if (direction == kSrbFlagsDataIn) {
            uint32_t produced = std::min<uint32_t>(outcome.replyBytes, s->reply.size());
            // A reply of 36 bytes with a delta of -6 moves and copies 30. With +4 it reports 40
            // but still copies at most 36, as no more exist.
            bus = std::max<int64_t>(0, int64_t(produced) + delta);
            uint32_t copy = static_cast<uint32_t>(std::min<int64_t>(bus, produced));
            copy = std::min(copy, room);
            if (copy) memcpy(data, s->reply.data(), copy);
        } else if (direction == kSrbFlagsDataOut) {
            bus = delta > 0 ? int64_t(transfer) + delta : int64_t(outBytes);
        } else {
            bus = std::max<int64_t>(0, delta);
        }
        // Compared with the requested length, so too few bytes give the overrun status just as too
        // many do.
        moved = static_cast<uint32_t>(std::min<int64_t>(bus, UINT32_MAX));
        *srbStatus = moved == transfer ? kSrbStatusSuccess : kSrbStatusDataOverrun;
        memset(sense, 0, kSenseLength);
    }
    LogCommand(s, cmd, moved, *srbStatus, outcome.check ? outcome.senseKey : 0, s->received.data(),
               outBytes);
    // True also after a check condition: the command was answered, and *srbStatus tells how.
    return true;
}
