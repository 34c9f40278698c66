#include "scsi_transport.h"

#include <cstring>
#include <iterator>

#include "command_state.h"
#include "model_codes.h"

namespace {

// What a command does with the caller's buffer before it goes out.
enum class DataUse : uint8_t {
    Scratch,      // no data phase; the scratch buffer stands in
    ClearIn,      // cleared, then filled by the scanner
    PresetSense,  // MODE SENSE: cleared, then the page header pre-set
    PresetStatus, // GET DATA BUFFER STATUS: cleared, then pre-set
    Out,          // sent unchanged
    Read,         // READ(10): length by data type, buffer not cleared
    Send,         // SEND(10): length by data type, CDB byte 2 from the buffer
};

struct CommandEntry {
    uint8_t opcode;
    uint8_t cdbLength;
    uint32_t srbFlags;
    uint32_t transferLength;
    uint8_t cdb[10]; // bytes 1..9; byte 0 is the opcode
    DataUse use;
};

constexpr CommandEntry kCommandTable[] = {
    {kOpTestUnitReady, 6, kSrbFlagsNoData, 0, {}, DataUse::Scratch},
    {kOpRequestSense, 6, kSrbFlagsDataIn, 23, {0, 0, 0, 0x17, 0}, DataUse::ClearIn},
    {kOpInquiry, 6, kSrbFlagsDataIn, 96, {0, 0, 0, 0x60, 0}, DataUse::ClearIn},
    {kOpModeSelect, 6, kSrbFlagsDataOut, 16, {0, 0, 0, 0x10, 0}, DataUse::Out},
    {kOpModeSense, 6, kSrbFlagsDataIn, 16, {0, 0, 0, 0x10, 0}, DataUse::PresetSense},
    {kOpScan, 6, kSrbFlagsDataOut, 1, {0, 0, 0, 0x01, 0}, DataUse::Out},
    {kOpSendDiagnostic, 6, kSrbFlagsNoData, 0, {0x02, 0, 0, 0, 0}, DataUse::Scratch},
    {kOpSetWindow, 10, kSrbFlagsDataOut, 67, {0, 0, 0, 0, 0, 0, 0, 0x43, 0}, DataUse::Out},
    {kOpRead, 10, kSrbFlagsDataIn, 0, {}, DataUse::Read},
    {kOpSend, 10, kSrbFlagsDataOut, 0, {}, DataUse::Send},
    {kOpGetDataBufferStatus,
     10,
     kSrbFlagsDataIn,
     14,
     {0, 0, 0, 0, 0, 0, 0, 0x0E, 0},
     DataUse::PresetStatus},
};

struct LengthEntry {
    uint8_t dataType;
    uint32_t length;
};

// READ(10) data types; 0 is image data of the caller's length.
constexpr LengthEntry kReadTypes[] = {
    {2, 264}, {3, 4104}, {4, 15300}, {5, 15300}, {6, 15300}, {7, 15300}, {8, 15300}, {9, 79},
};

// SEND(10) selectors; the data type in the CDB comes from the buffer itself.
constexpr LengthEntry kSendTypes[] = {
    {2, 264}, {3, 4104}, {11, 4104}, {12, 4104}, {13, 4104}, {0x81, 18},
};

// The 24-bit length field of READ(10) and SEND(10).
constexpr uint32_t kMaxTransferLength = 0xFFFFFF;

const CommandEntry* FindCommand(uint8_t opcode) {
    for (const CommandEntry& entry : kCommandTable)
        if (entry.opcode == opcode) return &entry;
    return nullptr;
}

bool FindLength(const LengthEntry* table, size_t count, uint8_t dataType, uint32_t* length) {
    for (size_t i = 0; i < count; ++i)
        if (table[i].dataType == dataType) {
            *length = table[i].length;
            return true;
        }
    return false;
}

void PutLength24(uint8_t* cdb, uint32_t length) {
    cdb[6] = static_cast<uint8_t>(length >> 16);
    cdb[7] = static_cast<uint8_t>(length >> 8);
    cdb[8] = static_cast<uint8_t>(length);
}

} // namespace

std::optional<uint32_t> Transfer_length(uint8_t opcode, uint8_t dataType, uint32_t length) {
    const CommandEntry* entry = FindCommand(opcode);
    if (entry == nullptr) return std::nullopt;
    uint32_t transferLength = entry->transferLength;
    if (entry->use == DataUse::Read) {
        if (dataType == 0) {
            if (length > kMaxTransferLength) return std::nullopt;
            transferLength = length;
        } else if (!FindLength(kReadTypes, std::size(kReadTypes), dataType, &transferLength)) {
            return std::nullopt;
        }
    } else if (entry->use == DataUse::Send) {
        if (!FindLength(kSendTypes, std::size(kSendTypes), dataType, &transferLength))
            return std::nullopt;
    }
    return transferLength;
}

int32_t Send_command(uint8_t opcode, std::span<uint8_t> data, uint8_t dataType, uint32_t length) {
    CommandState& cs = gCommandState;
    ScsiScanCmd& cmd = cs.command;
    std::memset(&cmd, 0, sizeof(cmd));
    cs.srbStatus = 0;
    std::memset(cs.senseBuffer, 0, sizeof(cs.senseBuffer));
    std::memset(cs.scratch, 0, sizeof(cs.scratch));

    cmd.Size = kScsiScanCmdSize;
    cmd.SenseLength = kSenseLength;
    cmd.pSrbStatus = &cs.srbStatus;
    cmd.pSenseBuffer = cs.senseBuffer;
    cmd.Cdb[0] = opcode;

    const CommandEntry* entry = FindCommand(opcode);
    const std::optional<uint32_t> table = Transfer_length(opcode, dataType, length);
    if (entry == nullptr || !table) return kStatusBadCommand;
    const uint32_t transferLength = *table;

    uint8_t* buffer = data.data();
    uint32_t bufferLength = transferLength;
    if (entry->use == DataUse::Scratch) {
        buffer = cs.scratch;
        bufferLength = sizeof(cs.scratch);
    } else if (transferLength != 0 && (buffer == nullptr || data.size() < transferLength)) {
        // The data phase would read or write past the caller's buffer.
        return kStatusBadCommand;
    }

    cmd.SrbFlags = entry->srbFlags;
    cmd.CdbLength = entry->cdbLength;
    cmd.TransferLength = transferLength;
    std::memcpy(&cmd.Cdb[1], entry->cdb, sizeof(entry->cdb) - 1);

    switch (entry->use) {
    case DataUse::ClearIn:
        std::memset(buffer, 0, transferLength);
        break;
    case DataUse::PresetSense:
        std::memset(buffer, 0, transferLength);
        buffer[0] = 0x0F;
        buffer[1] = 0x06;
        buffer[5] = 0x0A;
        break;
    case DataUse::PresetStatus:
        std::memset(buffer, 0, transferLength);
        buffer[2] = 0x08;
        buffer[4] = 0x01;
        break;
    case DataUse::Read:
        cmd.Cdb[2] = dataType;
        PutLength24(cmd.Cdb, transferLength);
        break;
    case DataUse::Send:
        cmd.Cdb[2] = buffer[0];
        PutLength24(cmd.Cdb, transferLength);
        break;
    case DataUse::Scratch:
    case DataUse::Out:
        break;
    }

    // An outright failure leaves status and sense cleared, which classifies
    // as -1; say so directly rather than trust what a backend left behind.
    if (!PlatformSendCommand(cs.deviceHandle, &cmd, buffer, bufferLength)) return kStatusFailed;

    const uint8_t srb = cs.srbStatus & 0x3F;
    if (srb == kSrbStatusSuccess) return kStatusOk;
    // Image data that moved short of (or past) its length: the part never
    // written still holds what the buffer held before, and the device's
    // place in the image is not where the request left it. The lines are
    // not whole, so the read fails rather than hand on stale bytes.
    if (entry->use == DataUse::Read && dataType == 0 && srb == kSrbStatusDataOverrun)
        return kStatusFailed;
    return Check_sense();
}

int32_t Check_sense() {
    const uint8_t srb = gCommandState.srbStatus & 0x3F;
    const uint8_t key = gCommandState.senseBuffer[2] & 0x0F;
    if (srb == kSrbStatusDataOverrun) return kStatusOk; // over- and under-run alike
    if (key == 6 || key == 2) return kStatusNotReady;   // UNIT ATTENTION, NOT READY
    if (srb == kSrbStatusError && key == 0) return kStatusNotReady;
    return kStatusFailed;
}

int32_t Wait_ready() {
    int32_t result = Send_command(kOpTestUnitReady, {}, 0, 0);
    if (result == kStatusOk) return kStatusOk;
    if (result != kStatusNotReady) return kStatusFailed;

    const int limit = gCommandState.modelCode == model_codes::kQx77p ? 400 : 500;
    for (int i = 0; i < limit; ++i) {
        result = Send_command(kOpTestUnitReady, {}, 0, 0);
        if (result == kStatusOk) return kStatusOk;
        PlatformWait(50);
    }
    return result;
}
