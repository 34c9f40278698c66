// Scanning pages into image files through the client's page scanner: the
// reading loop, and the files of a batch (from the feeder, or from the
// glass with a prompt between pages).
#include "scan_session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "batch_pattern.h"
#include "blank_page.h"
#include "encoder_queue.h"
#include "failure_report.h"
#include "glass_preview.h"
#include "image_writer.h"
#include "interrupt.h"
#include "ocr_languages.h"
#include "output_file.h"
#include "page_image.h"
#include "page_recognition.h"
#include "page_scanner.h"
#include "progress.h"
#include "scan_param.h"
#include "scanner_queries.h"
#include "text_layer.h"
#include "virtual_setup.h"

namespace {

// Rows asked of KOR_SCAN_GetData at a time: about this many bytes.
constexpr int32_t kChunkBytes = 256 * 1024;

int ReportInterrupted(int signal) {
    ReportFailure("scan interrupted");
    return 128 + signal;
}

// A page under way, ended (the scanner aborted when rows are still due) on
// every way out.
struct StartedScan {
    PageScanner page;
    ~StartedScan() { End(); }
    void End() { EndPageScan(&page); }
};

// An output file that is dropped unless it was committed.
struct PendingFile {
    OutputFile file;
    ~PendingFile() { DiscardOutputFile(&file); }
};

// The writer of an output file and the thread that encodes for it; the
// thread ends before the writer goes.
struct Output {
    std::unique_ptr<ImageWriter> writer;
    std::unique_ptr<EncoderQueue> queue;
};

// The progress display, ended as failed unless the page completed.
struct PageProgress {
    ProgressDisplay display{};
    bool started = false;
    int32_t rows = 0;
    ~PageProgress() { End(false); }
    void End(bool complete) {
        if (started) EndProgress(&display, rows, complete);
        started = false;
    }
};

// The work on the pages besides writing them: the text layer of --ocr, the
// orientation engine of --auto-rotate, and the count of pages left out.
struct DocumentWork {
    std::unique_ptr<PageTextLayer> textLayer;
    OcrEnginePtr orientation;
    int blankPages = 0;
    int keptPages = 0;
};

// Finds the language data and starts what the options ask for, before
// anything is scanned.
int StartDocumentWork(const FrontendOptions& o, DocumentWork* work) {
    std::string error, dataDir;
    if (!o.ocrLanguages.empty()) {
        if (!FindOcrLanguages(o.ocrLanguages, &dataDir, &error)) return ReportFailure(error);
        work->textLayer = MakeOcrTextLayer(dataDir, o.ocrLanguages);
        if (!work->textLayer) return ReportFailure("out of memory");
    }
    if (o.autoRotate) {
        if (!FindOcrLanguages("osd", &dataDir, &error)) return ReportFailure(error);
        work->orientation = StartOcrEngine(dataDir, "osd", &error);
        if (!work->orientation) return ReportFailure(error);
    }
    return kExitOk;
}

// Whether pages are held whole before they are written (to be judged blank
// or turned).
bool HoldsPages(const FrontendOptions& o) {
    return o.skipBlank || o.autoRotate;
}

// A held page: left out when blank, turned upright, then written.
// *skipped says it was left out.
int WriteHeldPage(const FrontendOptions& o, DocumentWork* work, int page, PageImage* held,
                  EncoderQueue* writer, bool* skipped) {
    EndPageImage(held);
    if (o.skipBlank) {
        double ink = InkCoverage(*held);
        if (ink <= o.blankThreshold) {
            std::fprintf(stderr, "qv70scan: page %d is blank (%.3f %% ink): left out\n", page, ink);
            ++work->blankPages;
            *skipped = true;
            return kExitOk;
        }
    }
    PageImage turned;
    const PageImage* out = held;
    if (work->orientation) {
        int turns = UprightQuarterTurns(work->orientation.get(), *held);
        if (turns != 0) {
            if (!TurnPage(*held, turns, &turned)) return ReportFailure("out of memory");
            std::fprintf(stderr, "qv70scan: page %d turned by %d degrees\n", page, turns * 90);
            held->data = std::vector<uint8_t>();
            out = &turned;
        }
    }
    // In blocks of the scan's size, so that the encoder's queue holds no
    // more than it does for a page scanned straight into the file.
    std::string error;
    if (!writer->BeginPage(out->image, &error)) return ReportFailure(error);
    int32_t block = std::max<int32_t>(1, kChunkBytes / std::max<int32_t>(out->rowBytes, 1));
    for (int32_t row = 0; row < out->rows; row += block) {
        int32_t count = std::min(block, out->rows - row);
        if (!writer->WriteRows(out->data.data() + static_cast<size_t>(row) * out->rowBytes, count,
                               out->rowBytes, &error))
            return ReportFailure(error);
    }
    if (!writer->EndPage(&error)) return ReportFailure(error);
    ++work->keptPages;
    return kExitOk;
}

// Sets the parameters and works out the image size, before any file is made.
int PreparePage(const FrontendOptions& o, const ScanParam& param, ScanInfo* info) {
    ClientError error;
    if (!PreparePageScan(param, o.adf, info, &error)) return ReportClientError(error);
    return kExitOk;
}

// Scans one page into writer as a page of its own. *rows receives the rows
// written; 0 rows (a feeder with nothing more to give) begins no page and
// returns 0, the caller decides what that means. On a failure the page in
// progress is left to the caller to abandon.
int ScanPage(const FrontendOptions& o, const FrontendHooks& hooks, const ScanInfo& info,
             EncoderQueue* writer, DocumentWork* work, int page, int32_t* rows, bool* skipped) {
    *rows = 0;
    *skipped = false;
    bool hold = HoldsPages(o);
    PageImage held;
    if (int signal = InterruptSignal()) return ReportInterrupted(signal);

    StartedScan scan;
    ClientError failure;
    if (!BeginPageScan(&scan.page, info, o.scanMode, o.adf, kChunkBytes, &failure))
        return ReportClientError(failure);
    const ImageDescription& image = scan.page.image;
    PageProgress progress;
    StartProgress(&progress.display, stderr, o.progress, isatty(STDERR_FILENO) == 1,
                  o.batch ? page : 0, image.height);
    progress.started = true;

    std::string error;
    bool readFailed = false;
    bool writeFailed = false;
    while (!scan.page.ended && !InterruptSignal()) {
        PageRows chunk{};
        if (!NextPageRows(&scan.page, &chunk, &failure)) {
            readFailed = true;
            break;
        }
        // The page begins with its first rows, so a feeder that has no page
        // more leaves nothing in the file.
        if (hold) {
            if (chunk.count > 0 && chunk.first == 0 && !StartPageImage(image, &held)) {
                error = "out of memory";
                writeFailed = true;
                break;
            }
            try {
                for (int32_t i = 0; i < chunk.count; ++i)
                    AppendPageRow(&held, chunk.data + static_cast<size_t>(i) * scan.page.stride);
            } catch (const std::bad_alloc&) {
                error = "out of memory";
                writeFailed = true;
                break;
            }
        } else if (chunk.count > 0 && chunk.first == 0 && !writer->BeginPage(image, &error)) {
            writeFailed = true;
            break;
        } else if (!writer->WriteRows(chunk.data, chunk.count, scan.page.stride, &error)) {
            writeFailed = true;
            break;
        }
        progress.rows = scan.page.rowsDone;
        UpdateProgress(&progress.display, scan.page.rowsDone);
        if (hooks.afterChunk) hooks.afterChunk();
    }
    int32_t done = scan.page.rowsDone;
    // The scan is ended and the progress line closed before any message.
    auto stop = [&] {
        scan.End();
        progress.End(false);
    };
    // A signal wins over what it caused (a write cut short by it).
    if (int signal = InterruptSignal()) {
        stop();
        return ReportInterrupted(signal);
    }
    if (readFailed) {
        stop();
        return ReportClientError(failure);
    }
    if (writeFailed) {
        stop();
        return ReportFailure(error);
    }
    scan.End();
    if (done == 0) return kExitOk;
    if (hold) {
        progress.End(true);
        *rows = done;
        return WriteHeldPage(o, work, page, &held, writer, skipped);
    }
    ++work->keptPages;
    if (!writer->EndPage(&error)) {
        progress.End(false);
        return ReportFailure(error);
    }
    progress.End(true);
    *rows = done;
    return kExitOk;
}

// Opens the output file and a writer of the chosen format on it.
int OpenOutput(const FrontendOptions& o, const std::string& path, DocumentWork* work,
               PendingFile* pending, Output* output) {
    std::string error;
    if (!OpenOutputFile(path, &pending->file, &error)) return ReportFailure(error);
    WriterSettings settings;
    settings.jpegQuality = o.jpegQuality;
    settings.compressionLevel = o.compressionLevel;
    settings.tiffCompression = TiffCompressionFromName(o.tiffCompression);
    settings.textLayer = work->textLayer.get();
    settings.threads = o.threads;
    settings.jpegOptimize = !o.jpegFast;
    output->writer = CreateImageWriter(o.format, FdSink(pending->file.fd), settings, &error);
    if (!output->writer) return ReportFailure(error);
    output->queue.reset(new (std::nothrow) EncoderQueue(output->writer.get()));
    if (!output->queue) return ReportFailure("out of memory");
    return kExitOk;
}

int Commit(EncoderQueue* writer, PendingFile* pending) {
    std::string error;
    if (!writer->Finish(&error) || !CommitOutputFile(&pending->file, &error))
        return ReportFailure(error);
    return kExitOk;
}

// Whether the feeder holds a page: 1 yes, 0 no, else the exit status of a
// failed query (as -status).
int FeederHasPage(int page, int* status) {
    ClientError error;
    int feeder = FeederLoaded(&error);
    if (feeder < 0) {
        *status = ReportClientError(error);
        return -1;
    }
    if (feeder == 0) {
        *status = page == 1 ? ReportFailure("the document feeder is empty") : kExitOk;
        return 0;
    }
    return 1;
}

// Asks for the next page on the glass and waits for a line on standard
// input: 1 go on, 0 the input ended (the batch is done), -1 a signal came
// (*status set).
int PromptForPage(int number, int* status) {
    std::fprintf(stderr,
                 "Place page %d on the glass and press Enter (Ctrl-D ends the batch): ", number);
    std::fflush(stderr);
    for (;;) {
        char c = 0;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (int signal = InterruptSignal()) {
            std::fputc('\n', stderr);
            *status = ReportInterrupted(signal);
            return -1;
        }
        if (n == 1 && c == '\n') {
            if (isatty(STDIN_FILENO) != 1) std::fputc('\n', stderr); // no echo ended the line
            return 1;
        }
        if (n == 0 || (n < 0 && errno != EINTR)) {
            std::fputc('\n', stderr);
            *status = kExitOk;
            return 0;
        }
    }
}

// Whether the batch goes on with page (counted from 1): 1 yes; 0 it is
// done (*status kExitOk, or the failure that a first page makes of it);
// -1 a failed query or a signal (*status set). A single scan has one page.
int NextPageReady(const FrontendOptions& o, int page, int* status) {
    *status = kExitOk;
    if (page > 1 && !o.batch) return 0;
    if (o.batchCount > 0 && page > o.batchCount) return 0;
    if (o.adf) return FeederHasPage(page, status);
    if (page > 1 && o.batchPrompt) return PromptForPage(o.batchStart + page - 1, status);
    return 1;
}

int NoPage(const FrontendOptions& o) {
    return ReportFailure(o.adf ? "the document feeder delivered no page"
                               : "the scanner delivered no image");
}

// One file per page (a single scan, or a batch with a pattern).
int ScanFilePerPage(const FrontendOptions& o, const ScanParam& param, const FrontendHooks& hooks,
                    DocumentWork* work) {
    int files = 0; // the batch's files, numbered without the pages left out
    for (int page = 1;; ++page) {
        int status = kExitOk;
        if (NextPageReady(o, page, &status) <= 0) return status;
        if (page > 1) ForgetVirtualCommands();
        ScanInfo info{};
        if ((status = PreparePage(o, param, &info)) != kExitOk) return status;
        std::string path =
            o.batch ? FormatBatchName(o.batchPattern, o.batchStart + files) : o.output;
        PendingFile pending;
        Output output;
        if ((status = OpenOutput(o, path, work, &pending, &output)) != kExitOk) return status;
        int32_t rows = 0;
        bool skipped = false;
        if ((status = ScanPage(o, hooks, info, output.queue.get(), work, page, &rows, &skipped)) !=
            kExitOk)
            return status;
        if (rows == 0) return page > 1 ? kExitOk : NoPage(o);
        if (skipped) continue;
        ++files;
        if ((status = Commit(output.queue.get(), &pending)) != kExitOk) return status;
    }
}

// Every page of a feeder batch into one PDF or TIFF file. When a page
// fails, the pages before it are kept in a valid file (said on standard
// error) and the exit status is the failure's.
int ScanBatchIntoOneFile(const FrontendOptions& o, const ScanParam& param,
                         const FrontendHooks& hooks, DocumentWork* work) {
    PendingFile pending;
    Output output;
    int status = kExitOk;
    int page = 1;
    for (;; ++page) {
        if (page > 1) ForgetVirtualCommands();
        int has = NextPageReady(o, page, &status);
        if (has < 0) break;
        if (has == 0) {
            if (page == 1) return status;
            break;
        }
        ScanInfo info{};
        if ((status = PreparePage(o, param, &info)) != kExitOk) break;
        if (!output.queue && (status = OpenOutput(o, o.output, work, &pending, &output)) != kExitOk)
            return status;
        int32_t rows = 0;
        bool skipped = false;
        if ((status = ScanPage(o, hooks, info, output.queue.get(), work, page, &rows, &skipped)) !=
            kExitOk)
            break;
        if (rows == 0) {
            if (page == 1) return NoPage(o);
            break;
        }
    }
    EncoderQueue* writer = output.queue.get();
    // Every page left out: no file, said by the caller after the count.
    if (status == kExitOk && work->blankPages > 0 && writer && writer->PagesDone() == 0)
        return kExitOk;
    if (!writer || writer->PagesDone() == 0) return status != kExitOk ? status : NoPage(o);
    std::string error;
    if (status != kExitOk && !writer->AbandonPage(&error)) return status;
    int committed = Commit(writer, &pending);
    if (committed != kExitOk) return committed;
    if (status != kExitOk) {
        int kept = writer->PagesDone();
        ReportFailure(kept == 1 ? "kept the complete page 1 in " + o.output
                                : "kept the complete pages 1 to " + std::to_string(kept) + " in " +
                                      o.output);
    }
    return status;
}

} // namespace

int RunScans(const FrontendOptions& o, const DriverCaps& caps, const FrontendHooks& hooks) {
    ScanRequest request = ScanRequestOf(o);
    ScanArea area{};
    std::string error;
    if (!ResolveArea(request, caps, &area, &error) || !CheckResolution(request, caps, &error))
        return ReportUsage(error);
    DocumentWork work;
    if (int status = StartDocumentWork(o, &work); status != kExitOk) return status;
    if (o.areaAuto) {
        bool found = false;
        ClientError failure;
        if (!FindDocumentOnGlass(caps, &area, &found, &failure)) return ReportClientError(failure);
        if (!found)
            std::fprintf(stderr, "qv70scan: no document stands out from the lid on the glass; "
                                 "scanning the whole bed\n");
    }
    static ScanParameters parameters;
    BuildScanParameters(request, area, &parameters);
    int status = o.batchOneFile ? ScanBatchIntoOneFile(o, parameters.param, hooks, &work)
                                : ScanFilePerPage(o, parameters.param, hooks, &work);
    if (o.skipBlank) {
        std::fprintf(stderr, "qv70scan: %d blank page%s left out, %d kept\n", work.blankPages,
                     work.blankPages == 1 ? "" : "s", work.keptPages);
        if (status == kExitOk && work.keptPages == 0 && work.blankPages > 0)
            return ReportFailure("every page was blank: no file written");
    }
    return status;
}
