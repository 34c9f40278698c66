// The gamma download: the table being sent and its type code (11, 12, 13).
#include <cstring>

#include "request_builders.h"
#include "scan_state.h"

void FillGamma(GammaBuffer* g) {
    g->typeCode = gScanState.params.gammaCode;
    g->tableInfo = 0;
    std::memcpy(g->table, gScanState.params.gammaCopy, sizeof(g->table));
}
