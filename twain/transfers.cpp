// Pages from the client library's page scanner into the application's
// buffers, handles and files, one transfer per page.
#include "transfers.h"

#include <cstring>
#include <new>

#include "dib_image.h"
#include "ds_memory.h"
#include "scanner_queries.h"
#include "source_dialog.h"
#include "tiff_file.h"
#include "wait_dialog.h"

namespace {

// Rows asked of the module at a time: about this many bytes.
constexpr int32_t kChunkBytes = 256 * 1024;
constexpr TW_UINT32 kPreferredStrip = 64 * 1024;

bool Feeder(const DataSource& ds) {
    return ds.settings.feederEnabled;
}

// Bytes of a row as TWAIN transfers it: no padding.
int32_t TwainRowBytes(const ScanInfo& info, int32_t bits) {
    // Rounds up to a whole byte: 2550 pixels at one bit are 318.75 bytes, so (2550 + 7) / 8 gives
    // 319.
    return (info.imageWidth * bits + 7) / 8;
}

int32_t Bits(const DataSource& ds) {
    return BitsPerPixelOf(ScanModeOf(ds.settings));
}

// Starts the scan of the prepared page; state 7 from here.
TW_UINT16 StartPage(DataSource* ds) {
    TW_UINT16 condition = PreparePage(ds);
    ClientError error;
    // The scan begins only if the preparation succeeded, since BeginPageScan needs the ds->info
    // that it fills.
    if (condition == TWCC_SUCCESS && !BeginPageScan(&ds->page, ds->info, ScanModeOf(ds->settings),
                                                    Feeder(*ds), kChunkBytes, &error))
        condition = ConditionOf(error);
    if (condition != TWCC_SUCCESS) {
        DropPage(ds);
        // The state is still 6 here, and only this flag makes PendingTransfers accept MSG_ENDXFER
        // in it.
        ds->transferFailed = true;
        return Fail(condition);
    }
    ds->rows = PageRows{};
    ds->rowsOut = 0;
    BeginProgress(ds, ds->page.image.height);
    return TWRC_SUCCESS;
}

// Makes rows available unless the page has ended. false with the error.
bool FillRows(DataSource* ds, ClientError* error) {
    // True with ds->rows.count at 0 is how MemoryTransfer learns that the page has ended.
    if (ds->rows.count > 0 || ds->page.ended) return true;
    return NextPageRows(&ds->page, &ds->rows, error);
}

// The whole page of a started scan; false with the condition on a failure.
bool ReadWholePage(DataSource* ds, PageImage* image, TW_UINT16* condition) {
    // The height is not copied: it grows below by the rows that really arrive, which may differ
    // from the announced height.
    image->width = ds->page.image.width;
    image->bits = ds->page.image.bitsPerPixel;
    image->rowBytes = ImageRowBytes(ds->page.image);
    image->xDpi = ds->settings.xResolution;
    image->yDpi = ds->settings.yResolution;
    try {
        image->rows.reserve(static_cast<size_t>(image->rowBytes) * ds->page.image.height);
        while (!ds->page.ended) {
            PageRows rows;
            ClientError error;
            if (!NextPageRows(&ds->page, &rows, &error)) {
                *condition = ConditionOf(error);
                return false;
            }
            for (int32_t i = 0; i < rows.count; ++i) {
                // The scan's rows lie page.stride bytes apart, but only the first rowBytes of each
                // are kept, so the image is packed without gaps.
                const uint8_t* row = rows.data + static_cast<size_t>(i) * ds->page.stride;
                image->rows.insert(image->rows.end(), row, row + image->rowBytes);
            }
            image->height += rows.count;
            UpdateProgress(ds, image->height);
        }
    } catch (const std::bad_alloc&) {
        *condition = TWCC_LOWMEMORY;
        // The scan is still open on either failure return; ScanWholePage passes the condition to
        // WholePageFailed, which ends it.
        return false;
    }
    return true;
}

// A whole-page transfer (native, file) failed: the scan ends, the state
// stays 6 and the batch ends with the next MSG_ENDXFER or MSG_RESET.
TW_UINT16 WholePageFailed(DataSource* ds, TW_UINT16 condition) {
    DropPage(ds);
    ds->transferFailed = true;
    ds->state = kStateReady;
    return Fail(condition);
}

// The whole page of a native or file transfer, scanned and ended.
// TWRC_SUCCESS, else the failure's return code.
TW_UINT16 ScanWholePage(DataSource* ds, PageImage* image) {
    TW_UINT16 rc = StartPage(ds);
    if (rc != TWRC_SUCCESS) return rc;
    TW_UINT16 condition = TWCC_SUCCESS;
    if (!ReadWholePage(ds, image, &condition)) return WholePageFailed(ds, condition);
    EndProgress(ds);
    // Only the scan ends here. ds->prepared stays set, so an ImageInfo call in state 7 uses
    // ds->info without preparing the page anew.
    EndPageScan(&ds->page);
    return TWRC_SUCCESS;
}

} // namespace

TW_UINT16 PrepareRequest(const ScanRequest& request, const DriverCaps& caps, ScanInfo* info,
                         std::string* why) {
    ScanArea area{};
    std::string text;
    if (!ResolveArea(request, caps, &area, &text) || !CheckResolution(request, caps, &text)) {
        if (why != nullptr) *why = text;
        return TWCC_BADVALUE;
    }
    // The parameters point into this record only while they are set.
    ScanParameters parameters;
    BuildScanParameters(request, area, &parameters);
    ClientError error;
    if (PreparePageScan(parameters.param, request.source == kSourceFeeder, info, &error))
        return TWCC_SUCCESS;
    if (why != nullptr) *why = error.text;
    return ConditionOf(error);
}

TW_UINT16 PreparePage(DataSource* ds, std::string* why) {
    // The flag lets ImageInfo, SetupMemory and StartPage each call this while the page is prepared
    // once; DropPage clears it. On this path *why is not written.
    if (ds->prepared) return TWCC_SUCCESS;
    TW_UINT16 condition =
        PrepareRequest(ScanRequestOf(ds->settings), ds->report.caps, &ds->info, why);
    if (condition == TWCC_SUCCESS) ds->prepared = true;
    return condition;
}

// Clears ds->prepared so that the next request prepares a page afresh. The state and
// transferFailed are left to the caller, as this serves failures and normal ends alike.
void DropPage(DataSource* ds) {
    EndProgress(ds);
    EndPageScan(&ds->page);
    ds->rows = PageRows{};
    ds->rowsOut = 0;
    ds->prepared = false;
}

TW_UINT16 ImageInfo(DataSource* ds, TW_IMAGEINFO* out) {
    TW_UINT16 condition = PreparePage(ds);
    if (condition != TWCC_SUCCESS) return Fail(condition);
    TW_IMAGEINFO info{};
    info.XResolution = ToFix32(ds->settings.xResolution);
    info.YResolution = ToFix32(ds->settings.yResolution);
    info.ImageWidth = ds->info.imageWidth;
    // Once a running scan has ended its page, the count of rows done replaces the planned height.
    info.ImageLength =
        ds->page.scanning && ds->page.ended ? ds->page.rowsDone : ds->info.imageHeight;
    int32_t bits = Bits(*ds);
    // 24 bits become three samples of 8, 8 bits one sample of 8, and 1 bit one sample of 1. The
    // unused entries of BitsPerSample stay 0 from info{}.
    info.SamplesPerPixel = bits == 24 ? 3 : 1;
    for (int i = 0; i < info.SamplesPerPixel; ++i)
        info.BitsPerSample[i] = static_cast<TW_INT16>(bits == 24 ? 8 : bits);
    info.BitsPerPixel = static_cast<TW_INT16>(bits);
    info.Planar = 0;
    info.PixelType = static_cast<TW_INT16>(ds->settings.pixelType);
    info.Compression = TWCP_NONE;
    *out = info;
    return TWRC_SUCCESS;
}

TW_UINT16 ImageLayout(DataSource* ds, TW_UINT16 msg, TW_IMAGELAYOUT* layout) {
    if (msg == MSG_SET || msg == MSG_RESET) {
        if (ds->state != kStateOpen) return Fail(TWCC_SEQERROR);
        // MSG_RESET widens the area to the whole bed and then falls through to the common code,
        // which returns the new frame.
        if (msg == MSG_RESET) {
            ds->settings.left = ds->settings.top = 0;
            ds->settings.right = ds->model.bedWidth;
            ds->settings.bottom = ds->model.bedLength;
        } else {
            bool clipped = false;
            if (!SetFrame(&ds->settings, ds->model, layout->Frame, &clipped))
                return Fail(TWCC_BADVALUE);
            // A clipped frame is kept but answered with TWRC_CHECKSTATUS and the frame now in
            // force; an exact one leaves the caller's record as it was.
            if (clipped) {
                layout->Frame = FrameOf(ds->settings);
                return TWRC_CHECKSTATUS;
            }
            return TWRC_SUCCESS;
        }
    }
    if (msg != MSG_GET && msg != MSG_GETDEFAULT && msg != MSG_RESET && msg != MSG_GETCURRENT)
        return Fail(TWCC_BADPROTOCOL);
    TW_IMAGELAYOUT out{};
    if (msg == MSG_GETDEFAULT) {
        ScanSettings whole = ds->settings;
        whole.left = whole.top = 0;
        whole.right = ds->model.bedWidth;
        whole.bottom = ds->model.bedLength;
        out.Frame = FrameOf(whole);
    } else {
        out.Frame = FrameOf(ds->settings);
    }
    out.DocumentNumber = static_cast<TW_UINT32>(ds->transfersDone + 1);
    out.PageNumber = static_cast<TW_UINT32>(ds->transfersDone + 1);
    out.FrameNumber = 1;
    *layout = out;
    return TWRC_SUCCESS;
}

TW_UINT16 SetupMemory(DataSource* ds, TW_SETUPMEMXFER* setup) {
    TW_UINT16 condition = PreparePage(ds);
    if (condition != TWCC_SUCCESS) return Fail(condition);
    TW_UINT32 row = static_cast<TW_UINT32>(TwainRowBytes(ds->info, Bits(*ds)));
    setup->MinBufSize = row;
    setup->MaxBufSize = row * static_cast<TW_UINT32>(ds->info.imageHeight);
    // The largest multiple of the row within 64 KB, but at least one row: rows of 2550 bytes give
    // 25 * 2550 = 63750.
    setup->Preferred = row >= kPreferredStrip ? row : (kPreferredStrip / row) * row;
    // A small page needs less: 50 rows of 100 bytes bring 65500 down to 5000.
    if (setup->Preferred > setup->MaxBufSize) setup->Preferred = setup->MaxBufSize;
    return TWRC_SUCCESS;
}

TW_UINT16 SetupFile(DataSource* ds, TW_UINT16 msg, TW_SETUPFILEXFER* setup) {
    ScanSettings& s = ds->settings;
    if (msg == MSG_SET) {
        if (setup->Format != TWFF_BMP && setup->Format != TWFF_TIFF) return Fail(TWCC_BADVALUE);
        // The name must end inside its array and not be empty, as FileTransfer later passes it on
        // as a C string.
        if (std::memchr(setup->FileName, '\0', sizeof setup->FileName) == nullptr ||
            setup->FileName[0] == '\0')
            return Fail(TWCC_BADVALUE);
        std::memcpy(s.fileName, setup->FileName, sizeof s.fileName);
        s.fileFormat = setup->Format;
        return TWRC_SUCCESS;
    }
    if (msg == MSG_RESET) {
        std::strcpy(s.fileName, "TWAIN.BMP");
        s.fileFormat = TWFF_BMP;
    }
    if (msg == MSG_GETDEFAULT) {
        std::strcpy(setup->FileName, "TWAIN.BMP");
        setup->Format = TWFF_BMP;
    } else {
        std::memcpy(setup->FileName, s.fileName, sizeof setup->FileName);
        setup->Format = s.fileFormat;
    }
    setup->VRefNum = 0;
    return TWRC_SUCCESS;
}

// Fills the caller's buffer with as many whole rows as fit, one strip per call. The first call in
// state 6 starts the scan; later ones go on from ds->rows and ds->rowsOut. A page of 1000 rows
// with room for 300 goes out at YOffset 0, 300, 600 and 900, the last strip with 100 rows and
// TWRC_XFERDONE.
TW_UINT16 MemoryTransfer(DataSource* ds, TW_IMAGEMEMXFER* xfer) {
    if (ds->state == kStateXfer && !ds->page.scanning) return Fail(TWCC_SEQERROR); // page done
    if (ds->state == kStateReady) {
        TW_UINT16 rc = StartPage(ds);
        if (rc != TWRC_SUCCESS) return rc;
        ds->state = kStateXfer;
    }
    const int32_t row = ImageRowBytes(ds->page.image);
    const bool handle = (xfer->Memory.Flags & TWMF_HANDLE) != 0;
    // Checked after the page has started, because the row size comes from it. The refusal drops
    // nothing, so the call can be repeated with a larger buffer.
    if (xfer->Memory.TheMem == nullptr || xfer->Memory.Length < static_cast<TW_UINT32>(row))
        return Fail(TWCC_BADVALUE);
    // With TWMF_HANDLE, TheMem is a global memory handle that must be locked to get at its bytes;
    // the lock is released before a read failure returns.
    uint8_t* out =
        static_cast<uint8_t*>(handle ? GlobalLock(xfer->Memory.TheMem) : xfer->Memory.TheMem);
    if (out == nullptr) return Fail(TWCC_BADVALUE);
    const int32_t room = static_cast<int32_t>(xfer->Memory.Length / row);
    const bool invert = ds->page.image.bitsPerPixel == 1; // TWAIN's one-bit rows: 0 is black
    int32_t written = 0;
    bool read = true;
    ClientError error;
    const int32_t first = ds->rowsOut;
    while (written < room) {
        if (!(read = FillRows(ds, &error))) break;
        if (ds->rows.count == 0) break; // the page has ended
        // The smaller of the rows at hand and the room left; rows not taken stay in ds->rows for
        // the next call.
        int32_t take = ds->rows.count < room - written ? ds->rows.count : room - written;
        for (int32_t i = 0; i < take; ++i) {
            const uint8_t* src = ds->rows.data + static_cast<size_t>(i) * ds->page.stride;
            uint8_t* dst = out + static_cast<size_t>(written + i) * row;
            // The complement also flips the spare bits that fill up the last byte of a row.
            if (invert) {
                for (int32_t b = 0; b < row; ++b)
                    dst[b] = static_cast<uint8_t>(~src[b]);
            } else {
                std::memcpy(dst, src, row);
            }
        }
        ds->rows.data += static_cast<size_t>(take) * ds->page.stride;
        ds->rows.count -= take;
        written += take;
        ds->rowsOut += take;
    }
    // Whether rows remain: read ahead so the last strip says it is the last.
    if (read) read = FillRows(ds, &error);
    if (handle) GlobalUnlock(xfer->Memory.TheMem);
    // A failure gives up the whole strip, even rows already copied to the buffer. The state stays
    // 7, so MSG_ENDXFER is still accepted, and transferFailed then ends the batch.
    if (!read) {
        DropPage(ds);
        ds->transferFailed = true;
        return Fail(ConditionOf(error));
    }
    xfer->Compression = TWCP_NONE;
    xfer->BytesPerRow = static_cast<TW_UINT32>(row);
    xfer->Columns = static_cast<TW_UINT32>(ds->page.image.width);
    xfer->Rows = static_cast<TW_UINT32>(written);
    xfer->XOffset = 0;
    xfer->YOffset = static_cast<TW_UINT32>(first);
    xfer->BytesWritten = static_cast<TW_UINT32>(written) * static_cast<TW_UINT32>(row);
    UpdateProgress(ds, ds->rowsOut);
    if (ds->rows.count == 0 && ds->page.ended) {
        EndProgress(ds);
        EndPageScan(&ds->page);
        return TWRC_XFERDONE;
    }
    return TWRC_SUCCESS;
}

TW_UINT16 NativeTransfer(DataSource* ds, TW_UINT32* out) {
    PageImage image;
    TW_UINT16 rc = ScanWholePage(ds, &image);
    if (rc != TWRC_SUCCESS) return rc;
    TW_HANDLE handle = GlobalAlloc(GHND, DibSize(image));
    // GlobalLock returns null for a null handle, so the one test of p covers a failed allocation
    // as well as a failed lock.
    uint8_t* p = static_cast<uint8_t*>(GlobalLock(handle));
    if (p == nullptr) {
        if (handle != nullptr) GlobalFree(handle);
        return WholePageFailed(ds, TWCC_LOWMEMORY);
    }
    FillDib(image, p);
    // The handle goes to the application unlocked, and from then on the application frees it.
    GlobalUnlock(handle);
    *out = static_cast<TW_UINT32>(reinterpret_cast<uintptr_t>(handle));
    ds->state = kStateXfer;
    return TWRC_XFERDONE;
}

TW_UINT16 FileTransfer(DataSource* ds) {
    PageImage image;
    TW_UINT16 rc = ScanWholePage(ds, &image);
    if (rc != TWRC_SUCCESS) return rc;
    bool written = ds->settings.fileFormat == TWFF_TIFF
                       ? WriteTiffFile(image, ds->settings.fileName)
                       : WriteBmpFile(image, ds->settings.fileName);
    if (!written) return WholePageFailed(ds, TWCC_FILEWRITEERROR);
    ds->state = kStateXfer;
    return TWRC_XFERDONE;
}

TW_UINT16 PendingTransfers(DataSource* ds, TW_UINT16 msg, TW_PENDINGXFERS* pending) {
    const ScanSettings& s = ds->settings;
    if (msg == MSG_GET) {
        bool active = ds->state == kStateReady || ds->state == kStateXfer;
        // 0xFFFF says that the number is not known, for an xferCount of -1; otherwise 5 asked for
        // and 2 done leave 3.
        pending->Count =
            active ? (s.xferCount == -1 ? 0xFFFF
                                        : static_cast<TW_UINT16>(s.xferCount - ds->transfersDone))
                   : 0;
        pending->EOJ = 0;
        return TWRC_SUCCESS;
    }
    bool endXfer = msg == MSG_ENDXFER;
    bool stop = msg == MSG_RESET || msg == MSG_STOPFEEDER;
    if (!endXfer && !stop) return Fail(TWCC_BADPROTOCOL);
    // MSG_ENDXFER ends a transfer (state 7, or 6 after a failed one);
    // MSG_RESET and MSG_STOPFEEDER drop what is left (state 6).
    bool allowed = endXfer
                       ? ds->state == kStateXfer || (ds->state == kStateReady && ds->transferFailed)
                       : ds->state == kStateReady;
    if (!allowed) return Fail(TWCC_SEQERROR);
    DropPage(ds); // a page cut short is aborted
    ClientError error;
    // Counted before the remainder is worked out: with xferCount 5 and one page done, this makes 2
    // and leaves a count of 3. A failed page is not counted.
    if (endXfer && !ds->transferFailed) ++ds->transfersDone;
    TW_UINT16 count = 0;
    // Another page follows only from an enabled feeder, after a good page and with the requested
    // number not yet reached. Any FeederLoaded result other than 1 ends the batch.
    if (endXfer && !ds->transferFailed && s.feederEnabled &&
        (s.xferCount == -1 || ds->transfersDone < s.xferCount) && FeederLoaded(&error) == 1)
        count =
            s.xferCount == -1 ? 0xFFFF : static_cast<TW_UINT16>(s.xferCount - ds->transfersDone);
    ds->transferFailed = false;
    pending->Count = count;
    pending->EOJ = 0;
    ds->state = count > 0 ? kStateReady : kStateEnabled;
    if (count == 0) SourceDialogBatchEnded(ds);
    return TWRC_SUCCESS;
}
