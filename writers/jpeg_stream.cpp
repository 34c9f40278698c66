// libjpeg-turbo behind a row-at-a-time interface, with its errors turned
// into messages instead of an exit.
#include "jpeg_stream.h"

#include "jpeg_huffman.h"

#include <jerror.h>
#include <jpeglib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Bytes libjpeg fills before each delivery, and the size of the separate buffer GiveUpSpool reads
// through.
constexpr size_t kOutputPiece = 65536;

// The manager must stay the first member: libjpeg only knows a pointer to it, and JpegErrorExit
// casts that pointer back to the whole struct.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The message is formatted first, then control
// jumps to the setjmp of whichever method called into the library.
void JpegErrorExit(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

void JpegQuiet(j_common_ptr, int) {}

} // namespace

// Kept from one image to the next: the compressor is created once, and each Start resets the rest.
struct JpegStreamState {
    jpeg_compress_struct info;
    JpegError error;
    jpeg_destination_mgr destination;
    ImageSink sink;
    std::string sinkError; // why the sink refused, when it did
    std::vector<uint8_t> piece;
    FILE* spool;      // the image with the standard tables, when the tables are fitted
    uint64_t spooled; // bytes in spool
    uint64_t bytesOut;
    // Set once info exists; it stays set through errors and aborts, so that only the destructor
    // destroys the compressor.
    bool created;
    // True from a successful Start until Finish, Abort or an error; tells Abort whether there is
    // an image to drop.
    bool started;
};

namespace {

JpegStreamState* StateOf(j_compress_ptr info) {
    return static_cast<JpegStreamState*>(info->client_data);
}

void InitDestination(j_compress_ptr info) {
    JpegStreamState* s = StateOf(info);
    s->destination.next_output_byte = s->piece.data();
    s->destination.free_in_buffer = s->piece.size();
}

void CloseSpool(JpegStreamState* s) {
    if (s->spool) std::fclose(s->spool);
    s->spool = nullptr;
}

// Where the temporary file takes no more (a full disk): what it holds goes
// to the sink as it is, and the rest of the image follows it there with the
// standard tables.
bool GiveUpSpool(JpegStreamState* s) {
    // A buffer of its own, because the piece still holds the bytes Deliver could not write to the
    // file.
    std::vector<uint8_t> copy;
    try {
        copy.resize(kOutputPiece);
    } catch (const std::bad_alloc&) {
        s->sinkError = "cannot write the JPEG image: out of memory";
        return false;
    }
    int fd = fileno(s->spool);
    for (uint64_t at = 0; at < s->spooled;) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(copy.size(), s->spooled - at));
        // Reads at an explicit offset, so the descriptor's write position does not matter.
        ssize_t n = pread(fd, copy.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            s->sinkError = "cannot write the JPEG image: its temporary file cannot be read";
            return false;
        }
        if (!SinkWrite(s->sink, copy.data(), static_cast<size_t>(n), &s->sinkError)) return false;
        s->bytesOut += static_cast<uint64_t>(n);
        at += static_cast<uint64_t>(n);
    }
    // With the spool gone, Deliver sends later pieces straight to the sink and Finish has nothing
    // left to recode.
    CloseSpool(s);
    return true;
}

// Sends the first size bytes of the piece to the spool, or to the sink when there is none. If the
// file stops part way, order is kept: with 40000 of 65536 bytes written, GiveUpSpool first sends
// everything spooled, those 40000 included, and then the other 25536 follow from data.
bool Deliver(JpegStreamState* s, size_t size) {
    if (s->spool) {
        // Written straight to the descriptor, so that what the file holds is known.
        const uint8_t* data = s->piece.data();
        size_t left = size;
        while (left > 0) {
            ssize_t n = write(fileno(s->spool), data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            data += n;
            left -= static_cast<size_t>(n);
            s->spooled += static_cast<uint64_t>(n);
        }
        if (left == 0) return true;
        if (!GiveUpSpool(s)) return false;
        size = left;
        if (!SinkWrite(s->sink, data, size, &s->sinkError)) return false;
        s->bytesOut += size;
        return true;
    }
    if (!SinkWrite(s->sink, s->piece.data(), size, &s->sinkError)) return false;
    s->bytesOut += size;
    return true;
}

// libjpeg calls this when the piece is full and expects the whole buffer to be taken, whatever
// free_in_buffer says. Returning TRUE promises that it is empty again, so the pointers are reset
// first.
boolean EmptyOutput(j_compress_ptr info) {
    JpegStreamState* s = StateOf(info);
    // ERREXIT ends in JpegErrorExit and does not come back; Failed then reports sinkError in
    // preference to libjpeg's own message.
    if (!Deliver(s, s->piece.size())) ERREXIT(info, JERR_FILE_WRITE);
    InitDestination(info);
    return TRUE;
}

void TermDestination(j_compress_ptr info) {
    JpegStreamState* s = StateOf(info);
    // Only the filled part of the last piece goes out: with 60000 bytes free of 65536, that is
    // 5536.
    if (!Deliver(s, s->piece.size() - s->destination.free_in_buffer))
        ERREXIT(info, JERR_FILE_WRITE);
}

// The spooled image to the sink, with fitted tables where it can be
// recoded, else as it is.
bool SendSpool(JpegStreamState* s, std::string* error) {
    RecodeResult result = WriteWithFittedTables(s->spool, s->sink, &s->bytesOut, error);
    // Only kNotHandled may fall through to the plain copy, since it promises that nothing reached
    // the sink; after kFailed a copy would follow a partial image.
    if (result != RecodeResult::kNotHandled) return result == RecodeResult::kDone;
    if (std::fseek(s->spool, 0, SEEK_SET) != 0) {
        *error = std::string("cannot write the JPEG image: ") + std::strerror(errno);
        return false;
    }
    size_t n;
    // The piece can serve as the read buffer here because compression has already finished.
    while ((n = std::fread(s->piece.data(), 1, s->piece.size(), s->spool)) > 0) {
        if (!SinkWrite(s->sink, s->piece.data(), n, error)) return false;
        s->bytesOut += n;
    }
    // fread gives 0 both at the end and on an error, so the two are told apart here.
    if (std::ferror(s->spool)) {
        *error = "cannot write the JPEG image: its temporary file cannot be read";
        return false;
    }
    return true;
}

// The common way out after a libjpeg error. Aborting, rather than destroying, leaves the
// compressor ready for another Start.
bool Failed(JpegStreamState* s, std::string* error) {
    CloseSpool(s);
    *error = !s->sinkError.empty()
                 ? s->sinkError
                 : std::string("cannot write the JPEG image: ") + s->error.message;
    jpeg_abort_compress(&s->info);
    s->started = false;
    return false;
}

} // namespace

JpegStream::JpegStream() = default;

JpegStream::~JpegStream() {
    if (state_ && state_->created) jpeg_destroy_compress(&state_->info);
    if (state_) CloseSpool(state_.get());
}

bool JpegStream::Start(const ImageSink& sink, int32_t width, int32_t height, int components,
                       int quality, bool fitTables, bool jfif, int32_t xDpi, int32_t yDpi,
                       std::string* error) {
    if (!state_) {
        state_.reset(new (std::nothrow) JpegStreamState{});
        if (!state_) {
            *error = "out of memory";
            return false;
        }
    }
    JpegStreamState* s = state_.get();
    if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
        *error = "the image is too large for JPEG (65500 pixels a side at most)";
        return false;
    }
    s->sink = sink;
    s->sinkError.clear();
    s->bytesOut = 0;
    s->piece.resize(kOutputPiece);
    CloseSpool(s);
    s->spooled = 0;
    // If no temporary file can be made, spool stays null and the image goes directly to the sink
    // with the standard tables.
    if (fitTables) s->spool = std::tmpfile();
    s->info.err = jpeg_std_error(&s->error.manager);
    s->error.manager.error_exit = JpegErrorExit;
    s->error.manager.emit_message = JpegQuiet;
    // Errors in the calls below land here. Before the compressor exists there is nothing to abort,
    // so that case returns without Failed.
    if (setjmp(s->error.jump)) {
        if (!s->created) {
            *error = std::string("cannot write the JPEG image: ") + s->error.message;
            return false;
        }
        return Failed(s, error);
    }
    if (!s->created) {
        jpeg_create_compress(&s->info);
        s->created = true;
    }
    s->info.client_data = s;
    s->destination.init_destination = InitDestination;
    s->destination.empty_output_buffer = EmptyOutput;
    s->destination.term_destination = TermDestination;
    s->info.dest = &s->destination;
    s->info.image_width = static_cast<JDIMENSION>(width);
    s->info.image_height = static_cast<JDIMENSION>(height);
    s->info.input_components = components;
    // Must be set before jpeg_set_defaults, which picks the JPEG colour space from it.
    s->info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&s->info);
    jpeg_set_quality(&s->info, quality, TRUE);
    // The header flag and density come after jpeg_set_defaults, which would otherwise overwrite
    // them.
    s->info.write_JFIF_header = jfif ? TRUE : FALSE;
    s->info.density_unit = 1; // dots per inch
    s->info.X_density = static_cast<UINT16>(xDpi);
    s->info.Y_density = static_cast<UINT16>(yDpi);
    jpeg_start_compress(&s->info, TRUE);
    s->started = true;
    return true;
}

bool JpegStream::WriteRow(const uint8_t* row, std::string* error) {
    JpegStreamState* s = state_.get();
    // Set again in each method, because a jump target is valid only while the function that called
    // setjmp is still running.
    if (setjmp(s->error.jump)) return Failed(s, error);
    JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
    jpeg_write_scanlines(&s->info, rows, 1);
    return true;
}

bool JpegStream::Finish(std::string* error) {
    JpegStreamState* s = state_.get();
    if (setjmp(s->error.jump)) return Failed(s, error);
    // Flushes the last piece through TermDestination, so the spool is complete before SendSpool
    // reads it.
    jpeg_finish_compress(&s->info);
    s->started = false;
    // Without a spool, whether never opened or given up on the way, the image is already in the
    // sink.
    if (!s->spool) return true;
    bool ok = SendSpool(s, error);
    CloseSpool(s);
    return ok;
}

void JpegStream::Abort() {
    if (state_ && state_->created && state_->started) jpeg_abort_compress(&state_->info);
    if (state_) {
        state_->started = false;
        CloseSpool(state_.get());
    }
}

// Counts bytes the sink has taken, not spooled ones, so it stays 0 while an image is being
// spooled.
uint64_t JpegStream::BytesOut() const {
    return state_ ? state_->bytesOut : 0;
}

namespace {

struct Copy {
    jpeg_decompress_struct in;
    jpeg_compress_struct out;
    JpegError error;
    bool inCreated;
    bool outCreated;
};

// Copies the quantized coefficients without decoding to pixels, so nothing is lost again. On an
// error it returns false with both objects as they are; CopyJpegRows destroys whichever its flags
// say were created.
bool CopyCoefficients(Copy* c, FILE* in, FILE* out, int32_t rows, bool fitTables) {
    if (setjmp(c->error.jump)) return false;
    c->in.err = jpeg_std_error(&c->error.manager);
    // Both objects share one error manager, so a failure in either reaches the same jump and
    // message.
    c->out.err = c->in.err;
    c->error.manager.error_exit = JpegErrorExit;
    c->error.manager.emit_message = JpegQuiet;
    jpeg_create_decompress(&c->in);
    c->inCreated = true;
    jpeg_create_compress(&c->out);
    c->outCreated = true;
    jpeg_stdio_src(&c->in, in);
    jpeg_save_markers(&c->in, JPEG_APP0, 0xFFFF);
    jpeg_read_header(&c->in, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&c->in);
    jpeg_copy_critical_parameters(&c->in, &c->out);
    // The blocks of the first rows are the same whatever the height: the
    // shorter image takes the leading block rows as they are.
    c->out.image_height = static_cast<JDIMENSION>(rows);
    // Set after jpeg_copy_critical_parameters, which resets these fields to defaults.
    c->out.write_JFIF_header = c->in.saw_JFIF_marker;
    c->out.density_unit = c->in.density_unit;
    c->out.X_density = c->in.X_density;
    c->out.Y_density = c->in.Y_density;
    c->out.optimize_coding = fitTables ? TRUE : FALSE;
    jpeg_stdio_dest(&c->out, out);
    jpeg_write_coefficients(&c->out, coefficients);
    // The coefficients are actually written here, from arrays that belong to the decompressor, so
    // it must be finished only afterwards.
    jpeg_finish_compress(&c->out);
    jpeg_finish_decompress(&c->in);
    return true;
}

} // namespace

bool CopyJpegRows(FILE* in, FILE* out, int32_t rows, bool fitTables, std::string* error) {
    // Zeroed, so that both created flags are false if an error comes before either object exists.
    Copy c{};
    bool ok = CopyCoefficients(&c, in, out, rows, fitTables);
    if (!ok)
        *error =
            std::string("cannot write the JPEG image with its real height: ") + c.error.message;
    if (c.outCreated) jpeg_destroy_compress(&c.out);
    if (c.inCreated) jpeg_destroy_decompress(&c.in);
    return ok;
}
