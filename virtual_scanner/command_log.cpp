// The command log: every command received, with its outcome.
#include <algorithm>
#include <cstring>

#include "virtual_internal.h"

// Appends one entry per call, in call order. The payload copy is capped at the size of the entry's
// data field, so a longer transfer is cut there while bytesMoved keeps the figure the caller
// passed.
void LogCommand(VirtualScanner* s, const ScsiScanCmd* cmd, uint32_t bytesMoved, uint8_t srbStatus,
                uint8_t senseKey, const uint8_t* dataOut, uint32_t outBytes) {
    VirtualCommand entry{};
    memcpy(entry.cdb, cmd->Cdb, sizeof(entry.cdb));
    entry.cdbLength = cmd->CdbLength;
    entry.srbFlags = cmd->SrbFlags;
    entry.transferLength = cmd->TransferLength;
    entry.bytesMoved = bytesMoved;
    entry.srbStatus = srbStatus;
    entry.senseKey = senseKey;
    if (dataOut && outBytes)
        memcpy(entry.data, dataOut, std::min<size_t>(outBytes, sizeof(entry.data)));
    s->log.push_back(entry);
}

size_t VirtualLogCount(const VirtualScanner* s) {
    return s ? s->log.size() : 0;
}

// The pointer reaches into the log's own vector: a later LogCommand may reallocate it and
// VirtualClearLog frees it, so use it before either runs.
const VirtualCommand* VirtualLogEntry(const VirtualScanner* s, size_t index) {
    if (!s || index >= s->log.size()) return nullptr;
    return &s->log[index];
}

void VirtualClearLog(VirtualScanner* s) {
    // Swapping with an empty temporary releases the storage too; clear() would keep the capacity.
    if (s) std::vector<VirtualCommand>().swap(s->log);
}

size_t VirtualLogCountOpcode(const VirtualScanner* s, uint8_t opcode) {
    if (!s) return 0;
    return static_cast<size_t>(std::count_if(
        s->log.begin(), s->log.end(), [&](const VirtualCommand& c) { return c.cdb[0] == opcode; }));
}
