#include "scan_session.h"

#include <unistd.h>

#include <cstdlib>

#include "batch_pattern.h"
#include "driver_errors.h"
#include "frontend.h"
#include "image_writer.h"
#include "interrupt.h"
#include "output_file.h"
#include "progress.h"
#include "scan_param.h"

void (*gAfterChunkHook)() = nullptr;

namespace {

// Rows asked of KOR_SCAN_GetData at a time: about this many bytes.
constexpr int32_t kChunkBytes = 256 * 1024;

int32_t BitsPerPixel(int32_t mode) {
    return mode == KOR_MODE_COLOR ? 24 : mode == KOR_MODE_GRAY ? 8 : 1;
}

int ReportInterrupted(int signal) {
    ReportFailure("scan interrupted");
    return 128 + signal;
}

// What a page scan holds that must be given back on every way out.
struct PageScan {
    OutputFile file;
    ImageWriter writer;
    bool writerOpen;
    bool scanning;
    uint8_t* buffer;
    ProgressDisplay progress;
};

// Ends the scan (aborting the scanner when rows are still due) and drops
// the partial image.
void AbandonPage(PageScan* scan, int32_t rows) {
    if (scan->scanning) KOR_SCAN_EndScan();
    scan->scanning = false;
    EndProgress(&scan->progress, rows, false);
    if (scan->writerOpen) DiscardImageWriter(&scan->writer);
    scan->writerOpen = false;
    DiscardOutputFile(&scan->file);
    std::free(scan->buffer);
    scan->buffer = nullptr;
}

// Scans one page into path ("" = standard output). *rows receives the rows
// written; 0 rows (a feeder with nothing more to give) writes no file and
// returns 0, the caller decides what that means.
int ScanPage(const FrontendOptions& o, const ScanParam& param, const std::string& path, int page,
             int32_t* rows) {
    *rows = 0;
    int32_t result = KOR_SCAN_SetParam(&param);
    if (result != 0) return ReportDriverFailure(result, "setting the scan parameters");
    ScanInfo info{};
    result = KOR_SCAN_GetInfo(o.adf ? 1 : 0, &info);
    if (result != 0) return ReportDriverFailure(result, "working out the image size");
    if (info.imageWidth <= 0 || info.imageHeight <= 0)
        return ReportUsage("the scan area is smaller than one pixel at this resolution");

    PageScan scan{};
    std::string error;
    if (!OpenOutputFile(path, &scan.file, &error)) return ReportFailure(error);
    if (int signal = InterruptSignal()) {
        DiscardOutputFile(&scan.file);
        return ReportInterrupted(signal);
    }

    ScanStartInfo start{};
    result = KOR_SCAN_StartScan(0, 0, &start);
    scan.scanning = true;
    if (result != 0) {
        AbandonPage(&scan, 0);
        return ReportDriverFailure(result, "starting the scan");
    }
    ImageDescription image{start.imageWidth, start.imageHeight, BitsPerPixel(o.scanMode),
                           info.xDpi,        info.yDpi,         o.adf};
    if (start.imageHeight <= 0 || start.rowStride < ImageRowBytes(image)) {
        AbandonPage(&scan, 0);
        return ReportFailure("the scanner announced an image of no size");
    }
    if (!OpenImageWriter(&scan.writer, o.format, scan.file.stream, WorkingPath(scan.file), image,
                         &error)) {
        AbandonPage(&scan, 0);
        return ReportFailure(error);
    }
    scan.writerOpen = true;

    int32_t stride = start.rowStride;
    int32_t chunk = kChunkBytes / stride;
    if (chunk < 1) chunk = 1;
    if (chunk > 65535) chunk = 65535;
    scan.buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(chunk) * stride));
    if (!scan.buffer) {
        AbandonPage(&scan, 0);
        return ReportFailure("out of memory");
    }
    StartProgress(&scan.progress, stderr, o.progress, isatty(STDERR_FILENO) == 1,
                  o.batch ? page : 0, start.imageHeight);

    int32_t done = 0;
    int32_t failure = 0;
    bool writeFailed = false;
    while (done < start.imageHeight && !InterruptSignal()) {
        int32_t wanted = start.imageHeight - done < chunk ? start.imageHeight - done : chunk;
        int32_t got = KOR_SCAN_GetData(scan.buffer, 0, 0, wanted);
        if (got < 0) {
            failure = got;
            break;
        }
        if (got > wanted) got = wanted; // never take more rows than the buffer was asked for
        if (!WriteImageRows(&scan.writer, scan.buffer, got, stride, &error)) {
            writeFailed = true;
            break;
        }
        done += got;
        UpdateProgress(&scan.progress, done);
        if (gAfterChunkHook) gAfterChunkHook();
        if (got < wanted) break; // the device ended the image (a feeder page)
    }
    // A signal wins over what it caused (a write cut short by it).
    if (int signal = InterruptSignal()) {
        AbandonPage(&scan, done);
        return ReportInterrupted(signal);
    }
    if (failure != 0) {
        AbandonPage(&scan, done);
        return ReportDriverFailure(failure, "reading the image");
    }
    if (writeFailed) {
        AbandonPage(&scan, done);
        return ReportFailure(error);
    }
    KOR_SCAN_EndScan();
    scan.scanning = false;
    std::free(scan.buffer);
    scan.buffer = nullptr;
    if (done == 0) {
        AbandonPage(&scan, 0);
        return kExitOk;
    }
    scan.writerOpen = false;
    if (!FinishImageWriter(&scan.writer, &error)) {
        AbandonPage(&scan, done);
        return ReportFailure(error);
    }
    if (!CommitOutputFile(&scan.file, &error)) {
        AbandonPage(&scan, done);
        return ReportFailure(error);
    }
    EndProgress(&scan.progress, done, true);
    *rows = done;
    return kExitOk;
}

} // namespace

int RunScans(const FrontendOptions& o, const DriverCaps& caps) {
    ScanArea area{};
    std::string error;
    if (!ResolveArea(o, caps, &area, &error) || !CheckResolution(o, caps, &error))
        return ReportUsage(error);
    ScanParam param{};
    static uint8_t gamma[kGammaEntries];
    BuildScanParam(o, area, &param, gamma);

    for (int page = 1;; ++page) {
        if (o.adf) {
            int32_t feeder = KOR_SCAN_IfADFWork();
            if (feeder < 0 || feeder == KOR_MIRROR_OUT_OF_MEMORY)
                return ReportDriverFailure(feeder, "asking the document feeder");
            if (feeder == 0) {
                if (page == 1) return ReportFailure("the document feeder is empty");
                return kExitOk;
            }
        }
        std::string path = o.batch ? FormatBatchName(o.batchPattern, page) : o.output;
        int32_t rows = 0;
        int status = ScanPage(o, param, path, page, &rows);
        if (status != kExitOk) return status;
        if (rows == 0) {
            if (page > 1) return kExitOk;
            return ReportFailure(o.adf ? "the document feeder delivered no page"
                                       : "the scanner delivered no image");
        }
        if (!o.batch) return kExitOk;
    }
}
