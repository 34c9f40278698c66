// Releasing what a scan holds.
#pragma once

// Releases the ring, the gain tables, the block buffer, the scan's request
// mirror and the resampler, each only if held. Sends nothing.
void ReleaseScanBuffers();
