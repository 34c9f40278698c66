// The five builders through which the scan module sends every request to
// the command module. Each fills its block in ScanState, copies it into the
// running export's request mirror and calls the export; the result is the
// block's status, or 57346 when a buffer could not be obtained (nothing is
// sent then). None touches lastError.
#pragma once

#include <cstdint>

int32_t SendGetRequest(uint8_t switches);
int32_t SendSetRequest(uint8_t switches);
int32_t SendStartRequest();
int32_t SendAbortRequest();
int32_t SendReadRequest(uint8_t* buffer, uint16_t lines, uint32_t bytes);

// Request mirrors: the running export obtains one before its first request
// and releases it when done. Obtain returns false when memory ran out.
// An export that runs during a scan keeps the scan's mirror in place.
bool ObtainRequestMirror();
void ReleaseRequestMirror();
