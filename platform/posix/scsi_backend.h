// Internal parts of the SCSI pass-through: candidate lookup and the Linux
// sg backend. Not exported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qv70_platform.h"

// Fills path with the device node of candidate index (0..7); false when the
// candidate does not exist.
bool FindCandidatePath(int index, char* path, size_t pathSize);

// Linux SCSI generic backend through sg_pt. Open returns a descriptor or -1.
int SgOpen(const char* path);
void SgClose(int fd);
// Runs one command; len bytes move in the command's direction. Returns false
// when the pass-through failed outright; else fills *outcome and sense.
bool SgCommand(int fd, const ScsiScanCmd* cmd, uint8_t* data, uint32_t len,
               PassThroughOutcome* outcome, uint8_t* sense, uint32_t senseSize);
