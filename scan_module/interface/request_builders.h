// The five builders through which the scan module sends every request to
// the command module. Each fills its block in ScanState, copies it into the
// running export's request mirror and calls the export; the result is the
// block's status, or 57346 when a buffer could not be obtained (nothing is
// sent then). None touches lastError.
#pragma once

#include <cstdint>

#include "request_blocks.h"

int32_t SendGetRequest(uint8_t switches);
int32_t SendSetRequest(uint8_t switches);
int32_t SendStartRequest();
int32_t SendAbortRequest();
int32_t SendReadRequest(uint8_t* buffer, uint16_t lines, uint32_t bytes);

// Request mirrors: the running export obtains one before its first request
// and releases it when done. Obtain returns false when memory ran out.
// An export that runs during a scan keeps the scan's mirror in place.
// Builders copy into the running export's mirror when one is held, else
// into the scan's.
bool ObtainRequestMirror();
void ReleaseRequestMirror();
// The scan start keeps a mirror of its own for the whole scan (the scan's
// read requests use it); ReleaseScanBuffers releases it at scan end.
bool ObtainScanMirror();
void ReleaseScanMirror();

// A get request with 0x40 leaves a zero-filled 15300-byte buffer at
// getRequest.readBuffer (also when the request failed); it passes to the
// caller, who releases it with this. Safe to call when none is held.
void ReleaseCalibrationBuffer();

// The buffer fills, from the parameters and geometry in ScanState. Each
// writes into a zero-filled buffer.
void FillWindow(WindowBuffer* window);
void FillHalftone(HalftoneBuffer* halftone);
void FillGamma(GammaBuffer* gamma);
