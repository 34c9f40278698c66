// Whether a scanned page is blank: the share of ink on it after a margin,
// measured against the paper's own level so that a tinted sheet and sensor
// noise do not count as ink.
#pragma once

#include "page_image.h"

// Percent of the page's area that may hold ink and the page still count
// as blank (--skip-blank without a value).
constexpr double kDefaultBlankThreshold = 0.05;

// Percent of the page (inside a margin of 1/20 of each side) covered by
// ink: pixels well below the paper's level whose neighbour is too, so that
// single noise pixels do not count.
double InkCoverage(const PageImage& page);

inline bool PageIsBlank(const PageImage& page, double thresholdPercent) {
    return InkCoverage(page) <= thresholdPercent;
}
