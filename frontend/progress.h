// Progress of a scan on standard error: a bar on a terminal, plain lines
// (one per tenth of the image) otherwise.
#pragma once

#include <cstdint>
#include <cstdio>

struct ProgressDisplay {
    FILE* stream;
    bool enabled;
    bool bar;
    int page;      // 0 = a single scan, else the page of a batch
    int32_t total; // rows announced
    int lastShown; // percent (bar) or tenth (lines) last shown, -1 = none
};

void StartProgress(ProgressDisplay* progress, FILE* stream, bool enabled, bool bar, int page,
                   int32_t totalRows);
void UpdateProgress(ProgressDisplay* progress, int32_t rows);
// Ends the display after rows rows; complete says the image is whole (a
// feeder page may end before the announced rows).
void EndProgress(ProgressDisplay* progress, int32_t rows, bool complete);
