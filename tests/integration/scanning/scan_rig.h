// What the scanning tests stand on: a process per case (the scan state and
// the command module's load-time search live from load) with the rig of
// tests/support, and helpers that run a scan through the exports and
// compare the image with the document on the glass.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "export_rig.h"
#include "qv70_32.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "qv70_virtual.h"
#include "test_process.h"

// Runs body in a child process; the case fails when the child has a
// failure, crashes or hangs.
template <class Body> void InChild(Body body) {
    RunChildProcess(body, 120);
}

struct Scan {
    int32_t setParam = 0, startResult = 0, endResult = 0;
    ScanInfo info{};
    ScanStartInfo start{};
    std::vector<uint8_t> image; // info.imageHeight rows of start.rowStride bytes
    int32_t lines = 0;          // lines GetData reported
    std::vector<int32_t> results;
};

// The scanning tests' rig: a still clock, notices captured.
class Rig : public ScanRig {
  public:
    explicit Rig(const char* preset, const std::string& settings = "")
        : ScanRig({preset, settings, 0, true, false,
                   "/qv70-pipe-test-" + std::to_string(TestProcessId()), "qv70-pipe-it"}) {}
    // Opens the module and reads the capabilities; the model code.
    uint16_t Open() { return OpenModuleForModel(); }
};

// A scan area in thousandths of an inch.
struct Area {
    int32_t left, top, right, bottom;
};

inline ScanParam Param(int32_t mode, int32_t x, int32_t y, Area a) {
    ScanParam p{};
    p.scanMode = mode;
    p.grayChannel = 2;
    p.xResolution = x;
    p.yResolution = y;
    p.left = a.left;
    p.top = a.top;
    p.right = a.right;
    p.bottom = a.bottom;
    return p;
}

// SetParam, GetInfo, StartScan, GetData in calls of chunk lines until the
// image is complete (or stopAfter lines), EndScan.
inline Scan RunScan(const ScanParam& p, int32_t source = 0, int32_t chunk = 37,
                    int32_t stopAfter = -1) {
    Scan s;
    s.setParam = KOR_SCAN_SetParam(&p);
    KOR_SCAN_GetInfo(source, &s.info);
    s.startResult = KOR_SCAN_StartScan(0, 0, &s.start);
    if (s.startResult == 0) {
        const int32_t height = s.start.imageHeight;
        const int32_t stride = s.start.rowStride;
        s.image.assign(static_cast<size_t>(height + 1) * stride, 0xA5);
        const int32_t want = stopAfter >= 0 ? stopAfter : height;
        while (s.lines < want) {
            const int32_t n = std::min(chunk, want - s.lines);
            const int32_t r =
                KOR_SCAN_GetData(s.image.data() + static_cast<size_t>(s.lines) * stride, 0, 0, n);
            s.results.push_back(r);
            if (r <= 0) break;
            s.lines += r;
            if (r < n) break;
        }
        s.image.resize(static_cast<size_t>(height) * stride);
    }
    s.endResult = KOR_SCAN_EndScan();
    return s;
}

// Compares an image with the document where the document is even around
// the pixel's footprint (edges blur at every resampling). Returns the
// number of pixels compared; a difference above tolerance is a failure.
struct Compare {
    int32_t mode, x, y, hwX, hwY;
    Area area;
    int32_t channel = 1; // of a gray scan
    int32_t tolerance = 2;
    // Scanned at the requested resolution: nothing blurs an edge that lies on
    // a pixel boundary, so every pixel whose own footprint is even counts.
    // A colour channel a row out of place then shows at every sharp edge.
    bool tight = false;
};

inline uint32_t CompareWithDocument(const VirtualScanner* scanner, const Scan& scan,
                                    const Compare& c, uint32_t* mismatches = nullptr,
                                    bool report = true) {
    const int32_t width = scan.start.imageWidth;
    const int32_t height = scan.lines;
    const int32_t stride = scan.start.rowStride;
    const double colStep = 600.0 / c.x, lineStep = 600.0 / c.y;
    const int32_t marginX =
        c.tight ? (600 / c.hwX - 1) / 2 : static_cast<int32_t>(600 / c.x + 600 / c.hwX) + 1;
    const int32_t marginY =
        c.tight ? (600 / c.hwY - 1) / 2 : static_cast<int32_t>(600 / c.y + 600 / c.hwY) + 1;
    const double left = c.area.left * 0.6, top = c.area.top * 0.6;
    const int channels = c.mode == KOR_MODE_COLOR ? 3 : 1;
    // The document under the window (and its margins), each sample read
    // once when first needed.
    const int32_t x0 = static_cast<int32_t>(left) - 2 * marginX - 2;
    const int32_t y0 = static_cast<int32_t>(top) - 2 * marginY - 2;
    const int32_t w = static_cast<int32_t>(width * colStep) + 4 * marginX + 6;
    const int32_t h = static_cast<int32_t>(height * lineStep) + 4 * marginY + 6;
    std::vector<int16_t> doc(static_cast<size_t>(w) * h * 3, -1);
    auto sample = [&](int ch, int32_t xx, int32_t yy) -> uint8_t {
        const int32_t rx = xx - x0, ry = yy - y0;
        if (rx < 0 || ry < 0 || rx >= w || ry >= h)
            return VirtualDocumentSample(scanner, ch, xx, yy);
        int16_t& v = doc[(static_cast<size_t>(ry) * w + rx) * 3 + ch];
        if (v < 0) v = VirtualDocumentSample(scanner, ch, xx, yy);
        return static_cast<uint8_t>(v);
    };
    // Every row (a colour fringe lies along rows), every third column.
    const int32_t colSkip = width > 200 ? 3 : 1;
    uint32_t compared = 0, bad = 0;
    for (int32_t r = 0; r < height; ++r) {
        for (int32_t col = 0; col < width; col += colSkip) {
            const int32_t dc = static_cast<int32_t>(left + (col + 0.5) * colStep);
            const int32_t dl = static_cast<int32_t>(top + (r + 0.5) * lineStep);
            bool even = true;
            uint8_t ref[3] = {};
            for (int ch = 0; ch < channels && even; ++ch) {
                const int docChannel = channels == 3 ? ch : c.channel;
                ref[ch] = sample(docChannel, dc, dl);
                // A 5 x 5 grid over the footprint: the chart's features are
                // at least 12 samples wide, the grid finer than that.
                for (int32_t gy = -2; gy <= 2 && even; ++gy)
                    for (int32_t gx = -2; gx <= 2 && even; ++gx)
                        even = sample(docChannel, dc + gx * marginX / 2, dl + gy * marginY / 2) ==
                               ref[ch];
            }
            if (!even) continue;
            ++compared;
            const uint8_t* row = scan.image.data() + static_cast<size_t>(r) * stride;
            for (int ch = 0; ch < channels; ++ch) {
                int32_t v = 0, want = ref[ch];
                if (c.mode == KOR_MODE_COLOR) {
                    v = row[3 * col + ch];
                } else if (c.mode == KOR_MODE_GRAY) {
                    v = row[col];
                } else {
                    // Lineart: a set bit is black, at the default threshold.
                    v = (row[col / 8] >> (7 - col % 8)) & 1 ? 0 : 255;
                    if (want > 96 && want < 160) continue; // too near the threshold
                    want = want < 128 ? 0 : 255;
                }
                if (std::abs(v - want) > c.tolerance) {
                    if (report && bad < 5)
                        ADD_FAILURE() << "pixel " << col << "," << r << " channel " << ch << ": "
                                      << v << " for document " << want;
                    ++bad;
                }
            }
        }
    }
    if (mismatches != nullptr) *mismatches = bad;
    return compared;
}
