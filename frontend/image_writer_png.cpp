// PNG through libpng, with the resolution in pHYs (pixels per metre).
// 1-bit PNG gray has 0 = black, the scan 1 = black, so those rows are
// inverted on the way out.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "image_writer.h"

namespace {

// Where libpng's errors land: a message and the point to jump back to.
struct PngErrorTarget {
    std::jmp_buf jump;
    char message[200];
    int systemError; // errno when libpng gave up, 0 when it was no system error
};

void PngError(png_structp png, png_const_charp message) {
    auto* target = static_cast<PngErrorTarget*>(png_get_error_ptr(png));
    target->systemError = errno;
    std::snprintf(target->message, sizeof target->message, "%s", message);
    std::longjmp(target->jump, 1);
}

void PngWarning(png_structp, png_const_charp) {}

} // namespace

struct PngWriterState {
    PngErrorTarget target;
    png_structp png;
    png_infop info;
};

namespace {

png_uint_32 PixelsPerMetre(int32_t dpi) {
    return static_cast<png_uint_32>(std::lround(dpi / 0.0254));
}

void DestroyState(ImageWriter* w) {
    if (!w->png) return;
    png_destroy_write_struct(&w->png->png, &w->png->info);
    delete w->png;
    w->png = nullptr;
}

bool Fail(ImageWriter* w, std::string* error) {
    // A failed write says why (a full disk), not libpng's "Write Error".
    int system = w->png->target.systemError;
    *error = std::string("cannot write the PNG image: ") +
             (system ? std::strerror(system) : w->png->target.message);
    DestroyState(w);
    return false;
}

// The header of an image: size, depth and resolution.
void SetHeader(png_structp png, png_infop info, const ImageDescription& image, int32_t height) {
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(height),
                 image.bitsPerPixel == 1 ? 1 : 8,
                 image.bitsPerPixel == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, PixelsPerMetre(image.xDpi), PixelsPerMetre(image.yDpi),
                 PNG_RESOLUTION_METER);
}

struct Rewrite {
    PngErrorTarget target;
    png_structp reader;
    png_infop readerInfo;
    png_structp writer;
    png_infop writerInfo;
    FILE* in;
    FILE* out;
    png_bytep row;
};

// The copy itself; false when libpng failed.
bool CopyRows(Rewrite* r, const ImageDescription& image, int32_t rows) {
    if (setjmp(r->target.jump)) return false;
    png_init_io(r->reader, r->in);
    png_read_info(r->reader, r->readerInfo);
    png_init_io(r->writer, r->out);
    SetHeader(r->writer, r->writerInfo, image, rows);
    png_write_info(r->writer, r->writerInfo);
    for (int32_t i = 0; i < rows; ++i) {
        png_read_row(r->reader, r->row, nullptr);
        png_write_row(r->writer, r->row);
    }
    png_write_end(r->writer, nullptr);
    return true;
}

// Copies the first rows rows of the PNG at path into a new file with that
// height and puts it in path's place. Used when a feeder page ends before
// the announced height: libpng cannot end an image early, so the first file
// was completed with white rows. One row is held at a time.
bool RewriteWithHeight(const ImageWriter* w, int32_t rows, std::string* error) {
    std::string newPath = w->path + ".XXXXXX";
    int fd = mkstemp(newPath.data());
    if (fd < 0) {
        *error = "cannot write the PNG image: no room for the shortened copy";
        return false;
    }
    // mkstemp makes the copy private; it takes the mode of the file it replaces.
    struct stat info;
    if (stat(w->path.c_str(), &info) == 0) fchmod(fd, info.st_mode & 07777);
    Rewrite r{};
    r.in = std::fopen(w->path.c_str(), "rb");
    r.out = fdopen(fd, "wb");
    r.row = static_cast<png_bytep>(std::malloc(static_cast<size_t>(w->rowBytes)));
    bool ok = false;
    r.reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.target, PngError, PngWarning);
    r.writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, &r.target, PngError, PngWarning);
    if (r.reader) r.readerInfo = png_create_info_struct(r.reader);
    if (r.writer) r.writerInfo = png_create_info_struct(r.writer);
    if (r.in && r.out && r.row && r.readerInfo && r.writerInfo)
        ok = CopyRows(&r, w->image, rows) && std::fflush(r.out) == 0 && !std::ferror(r.out);
    if (r.reader) png_destroy_read_struct(&r.reader, &r.readerInfo, nullptr);
    if (r.writer) png_destroy_write_struct(&r.writer, &r.writerInfo);
    std::free(r.row);
    if (r.in) std::fclose(r.in);
    if (r.out) {
        if (std::fclose(r.out) != 0) ok = false;
    } else {
        close(fd);
    }
    if (ok && std::rename(newPath.c_str(), w->path.c_str()) != 0) ok = false;
    if (!ok) {
        unlink(newPath.c_str());
        *error = "cannot write the PNG image with its real height";
    }
    return ok;
}

} // namespace

bool OpenPng(ImageWriter* w, std::string* error) {
    w->png = new (std::nothrow) PngWriterState{};
    if (!w->png) {
        *error = "out of memory";
        return false;
    }
    w->png->png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &w->png->target, PngError, PngWarning);
    if (w->png->png) w->png->info = png_create_info_struct(w->png->png);
    if (!w->png->png || !w->png->info) {
        DestroyState(w);
        *error = "out of memory";
        return false;
    }
    if (setjmp(w->png->target.jump)) return Fail(w, error);
    errno = 0;
    png_init_io(w->png->png, w->stream);
    // Scans are large: trying every filter on every row doubles the time of
    // a 600 dpi page; the Up filter alone compresses scans nearly as well.
    png_set_compression_level(w->png->png, 6);
    png_set_filter(w->png->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    SetHeader(w->png->png, w->png->info, w->image, w->image.height);
    png_write_info(w->png->png, w->png->info);
    return true;
}

bool WritePngRow(ImageWriter* w, const uint8_t* row, std::string* error) {
    if (setjmp(w->png->target.jump)) return Fail(w, error);
    if (w->image.bitsPerPixel == 1) {
        for (int32_t i = 0; i < w->rowBytes; ++i)
            w->scratch[i] = static_cast<uint8_t>(~row[i]);
    } else {
        std::memcpy(w->scratch, row, static_cast<size_t>(w->rowBytes));
    }
    errno = 0;
    png_write_row(w->png->png, w->scratch);
    return true;
}

// Completes an image that ended early with white rows (the scan's own
// polarity: 0 bits, or 255 samples).
static bool PadRows(ImageWriter* w, std::string* error) {
    std::vector<uint8_t> blank(static_cast<size_t>(w->rowBytes),
                               w->image.bitsPerPixel == 1 ? 0x00 : 0xFF);
    for (int32_t i = w->rowsWritten; i < w->image.height; ++i)
        if (!WritePngRow(w, blank.data(), error)) return false;
    return true;
}

static bool EndImage(ImageWriter* w, std::string* error) {
    if (setjmp(w->png->target.jump)) return Fail(w, error);
    errno = 0;
    png_write_end(w->png->png, nullptr);
    DestroyState(w);
    return true;
}

bool FinishPng(ImageWriter* w, std::string* error) {
    if (!PadRows(w, error) || !EndImage(w, error)) return false;
    errno = 0;
    if (std::fflush(w->stream) != 0 || std::ferror(w->stream)) {
        *error = std::string("cannot write the PNG image: ") + std::strerror(errno ? errno : EIO);
        return false;
    }
    int32_t rows = w->rowsWritten;
    if (rows < w->image.height && rows > 0 && !w->path.empty())
        return RewriteWithHeight(w, rows, error);
    return true;
}

void DiscardPng(ImageWriter* w) {
    DestroyState(w);
}
