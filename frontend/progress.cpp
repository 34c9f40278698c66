/*
 * Shows scan progress either as one redrawn bar or as separate lines, drawing only when the shown
 * step changes. StartProgress resets the state, UpdateProgress compares the new step with
 * lastShown, and EndProgress draws the final state.
 */
#include "progress.h"

namespace {

constexpr int kBarWidth = 40;

// Widened to 64 bits because rows * 100 overflows 32 bits above 21,474,836 rows. An unknown total
// counts as 100.
int Percent(const ProgressDisplay* p, int32_t rows) {
    if (p->total <= 0) return 100;
    int64_t percent = static_cast<int64_t>(rows) * 100 / p->total;
    return percent > 100 ? 100 : static_cast<int>(percent);
}

void Label(const ProgressDisplay* p, char* text, size_t size) {
    if (p->page > 0)
        std::snprintf(text, size, "page %d", p->page);
    else
        std::snprintf(text, size, "scanning");
}

void DrawBar(ProgressDisplay* p, int32_t rows, int percent) {
    char label[32];
    Label(p, label, sizeof label);
    char bar[kBarWidth + 1];
    // Rounds down: 57 percent fills 22 of the 40 cells.
    int filled = percent * kBarWidth / 100;
    for (int i = 0; i < kBarWidth; ++i)
        bar[i] = i < filled ? '#' : '-';
    bar[kBarWidth] = '\0';
    std::fprintf(p->stream, "\r%s [%s] %3d%% %d/%d lines", label, bar, percent, rows, p->total);
    std::fflush(p->stream);
}

void PrintLine(ProgressDisplay* p, int32_t rows, int percent) {
    char label[32];
    Label(p, label, sizeof label);
    std::fprintf(p->stream, "%s: %d%% (%d of %d lines)\n", label, percent, rows, p->total);
    std::fflush(p->stream);
}

} // namespace

void StartProgress(ProgressDisplay* p, FILE* stream, bool enabled, bool bar, int page,
                   int32_t totalRows) {
    // Nothing is shown before the first rows: a feeder with no page left
    // ends the scan without any.
    *p = ProgressDisplay{stream, enabled, bar, page, totalRows, -1};
}

void UpdateProgress(ProgressDisplay* p, int32_t rows) {
    if (!p->enabled || (rows == 0 && p->lastShown < 0)) return;
    int percent = Percent(p, rows);
    if (p->bar) {
        if (percent == p->lastShown) return;
        p->lastShown = percent;
        DrawBar(p, rows, percent);
    } else {
        // 47 percent is tenth 4, so nothing more is printed until 50.
        int tenth = percent / 10;
        if (tenth == p->lastShown) return;
        p->lastShown = tenth;
        PrintLine(p, rows, percent);
    }
}

void EndProgress(ProgressDisplay* p, int32_t rows, bool complete) {
    if (!p->enabled || (rows == 0 && p->lastShown < 0)) return;
    // With 3000 rows announced and 2800 delivered, the end reads 2800 of 2800.
    if (complete) p->total = rows; // a feeder page may be shorter than announced
    int percent = complete ? 100 : Percent(p, rows);
    if (p->bar) {
        DrawBar(p, rows, percent);
        // The bar is redrawn over itself with a carriage return, so later messages need this line
        // break.
        std::fputc('\n', p->stream);
    } else if (percent / 10 != p->lastShown || !complete) {
        PrintLine(p, rows, percent);
    }
    std::fflush(p->stream);
}
