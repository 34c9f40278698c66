// SCSI command transport: one command of the command table at a time, the
// classification of its outcome, and the readiness wait.
#pragma once

#include <cstdint>

// Sends one command. data is the caller's buffer (ignored by TEST UNIT READY
// and SEND DIAGNOSTIC); dataType is used by READ and SEND, length by READ of
// data type 0. Returns 0, -1, -2 or 0x81000000 (nothing sent).
int32_t Send_command(uint8_t opcode, void* data, uint8_t dataType, uint32_t length);

// Classifies the SRB status byte and sense data of the command just sent.
int32_t Check_sense();

// Polls TEST UNIT READY until the scanner is ready: 0, else -1 or -2.
int32_t Wait_ready();
