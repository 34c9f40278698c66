// SCSI command transport: one command of the command table at a time, the
// classification of its outcome, and the readiness wait.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

// The bytes of one record, as a command's data buffer.
template <typename Record> std::span<uint8_t> Record_bytes(Record& record) {
    return {reinterpret_cast<uint8_t*>(&record), sizeof(Record)};
}

// The data-phase length of a command: the table's, or for READ and SEND the
// one of their data type (length for READ of data type 0). Nothing for an
// opcode, data type or length the table does not know.
std::optional<uint32_t> Transfer_length(uint8_t opcode, uint8_t dataType, uint32_t length);

// Sends one command. data is the caller's buffer (ignored by TEST UNIT READY
// and SEND DIAGNOSTIC); dataType is used by READ and SEND, length by READ of
// data type 0. A data phase longer than data is refused before anything is
// sent. Returns 0, -1, -2 or 0x81000000 (nothing sent).
int32_t Send_command(uint8_t opcode, std::span<uint8_t> data, uint8_t dataType, uint32_t length);

// Classifies the SRB status byte and sense data of the command just sent.
int32_t Check_sense();

// Polls TEST UNIT READY until the scanner is ready: 0, else -1 or -2.
int32_t Wait_ready();
