// Releasing what a scan holds.
#pragma once

// Releases the ring, the gain tables, the block buffer, the scan's request
// mirror and the resampler, each only if held. Sends nothing.
void ReleaseScanBuffers();

// Whether a scan is under way: started (the device, or the delivery) and
// not yet ended by KOR_SCAN_EndScan. The exports that would change what a
// running scan reads with refuse to run then.
bool ScanInProgress();
