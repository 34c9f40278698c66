// The scan page's files through the front end's image writers. The writers
// are becoming one class per format behind one interface (with JPEG and PDF,
// and many pages to a PDF or TIFF file); where that interface is in the
// tree (image_sink.h) it is used, else the older PNG and TIFF functions, one
// page per file.
#include "page_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "image_writer.h"

#if __has_include("image_sink.h")

#include <memory>

// Writes scan results to a newly created file, through one of two implementations picked at
// compile time by whether image_sink.h exists. A PageOutput is the handle that OpenPageOutput
// allocates and that FinishPageOutput or DiscardPageOutput frees; in between, a page runs through
// BeginOutputPage, WriteOutputRows and EndOutputPage or AbandonOutputPage. With image_sink.h, one
// writer serves the whole file and these calls pass straight to it. Without it, the writer is
// opened for the single page, and the handle itself tracks whether that page is open or done.
struct PageOutput {
    int fd;
    std::unique_ptr<ImageWriter> writer;
};

namespace {

// There is no default case, so a compiler that checks switches can point out a new PageFormat; a
// value outside the enum ends up as PNG.
OutputFormat WriterFormat(PageFormat format) {
    switch (format) {
    case kPagePdf:
        return kFormatPdf;
    case kPageJpeg:
        return kFormatJpeg;
    case kPageTiff:
        return kFormatTiff;
    case kPagePng:
        break;
    }
    return kFormatPng;
}

} // namespace

bool PageOutputWrites(PageFormat) {
    return true;
}

bool PageOutputTakesManyPages(PageFormat format) {
    return FormatTakesManyPages(WriterFormat(format));
}

PageOutput* OpenPageOutput(PageFormat format, const std::string& path, std::string* error) {
    auto* output = new (std::nothrow) PageOutput{};
    if (!output) {
        *error = "out of memory";
        return nullptr;
    }
    // New (O_EXCL), and open for reading too: a page that ends early is
    // read back to be written with its real height.
    output->fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes open fail when the path already exists, so two results can't share a file.
    if (output->fd < 0) {
        *error = "cannot create the result file";
        delete output;
        return nullptr;
    }
    output->writer =
        CreateImageWriter(WriterFormat(format), FdSink(output->fd), WriterSettings{}, error);
    // CreateImageWriter was handed error, so its message is left as it is; only the descriptor and
    // the handle are undone here.
    if (!output->writer) {
        close(output->fd);
        delete output;
        return nullptr;
    }
    return output;
}

bool BeginOutputPage(PageOutput* output, const PageImage& image, std::string* error) {
    // Filled by position: the order must match the fields of ImageDescription.
    ImageDescription description{image.width, image.height, image.bitsPerPixel,
                                 image.xDpi,  image.yDpi,   image.mayEndEarly};
    return output->writer->BeginPage(description, error);
}

bool WriteOutputRows(PageOutput* output, const uint8_t* rows, int32_t count, int32_t stride,
                     std::string* error) {
    return output->writer->WriteRows(rows, count, stride, error);
}

bool EndOutputPage(PageOutput* output, std::string* error) {
    return output->writer->EndPage(error);
}

bool AbandonOutputPage(PageOutput* output, std::string* error) {
    return output->writer->AbandonPage(error);
}

// Frees the handle whether it succeeds or fails, so DiscardPageOutput must not follow it.
bool FinishPageOutput(PageOutput* output, std::string* error) {
    bool ok = output->writer->Finish(error);
    // The writer goes before the descriptor is closed, because its sink was built on that
    // descriptor.
    output->writer.reset();
    // close can report a write error that came late, so it decides the result too; an earlier
    // message from Finish is kept.
    if (close(output->fd) != 0 && ok) {
        *error = "cannot write the result file";
        ok = false;
    }
    delete output;
    return ok;
}

// The way out for a file that won't be finished. It releases the handle but does not remove the
// file from disk.
void DiscardPageOutput(PageOutput* output) {
    output->writer.reset();
    close(output->fd);
    delete output;
}

#else

// Created with PageOutput{}, so inPage starts false and pages 0. The stream owns the descriptor,
// and the writer is in use only while inPage is true.
struct PageOutput {
    PageFormat format;
    std::string path;
    FILE* stream;
    ImageWriter writer;
    bool inPage;
    int pages;
};

bool PageOutputWrites(PageFormat format) {
    return format == kPagePng || format == kPageTiff;
}

bool PageOutputTakesManyPages(PageFormat) {
    return false;
}

PageOutput* OpenPageOutput(PageFormat format, const std::string& path, std::string* error) {
    // Refused before open, so that an unsupported format creates no file.
    if (!PageOutputWrites(format)) {
        *error = std::string("this server writes no ") + PageFormatName(format) + " files";
        return nullptr;
    }
    auto* output = new (std::nothrow) PageOutput{};
    if (!output) {
        *error = "out of memory";
        return nullptr;
    }
    output->format = format;
    output->path = path;
    // New (O_EXCL), so nothing that was there is written through.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    output->stream = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
    if (!output->stream) {
        // A failed fdopen does not take over the descriptor, so it is closed here; after success
        // fclose does that.
        if (fd >= 0) close(fd);
        *error = "cannot create the result file";
        delete output;
        return nullptr;
    }
    return output;
}

bool BeginOutputPage(PageOutput* output, const PageImage& image, std::string* error) {
    // pages counts ended pages: it is 0 at the first call, EndOutputPage makes it 1, and a second
    // page is then refused.
    if (output->pages > 0) {
        *error = "the format holds one page";
        return false;
    }
    ImageDescription description{image.width, image.height, image.bitsPerPixel,
                                 image.xDpi,  image.yDpi,   image.mayEndEarly};
    OutputFormat format = output->format == kPagePng ? kFormatPng : kFormatTiff;
    if (!OpenImageWriter(&output->writer, format, output->stream, output->path, description, error))
        return false;
    // Set only once the writer has opened, so that the cleanup paths never discard one that failed
    // to open.
    output->inPage = true;
    return true;
}

bool WriteOutputRows(PageOutput* output, const uint8_t* rows, int32_t count, int32_t stride,
                     std::string* error) {
    return WriteImageRows(&output->writer, rows, count, stride, error);
}

bool EndOutputPage(PageOutput* output, std::string* error) {
    // Cleared before the writer is finished: even if that fails, a later DiscardPageOutput won't
    // touch the writer again.
    output->inPage = false;
    ++output->pages;
    return FinishImageWriter(&output->writer, error);
}

bool AbandonOutputPage(PageOutput*, std::string* error) {
    *error = "the format holds one page";
    return false;
}

bool FinishPageOutput(PageOutput* output, std::string* error) {
    bool ok = !output->inPage;
    if (!ok) {
        DiscardImageWriter(&output->writer);
        *error = "the page is not complete";
    }
    // fclose writes out what the stream still buffers, so a full disk may show only here.
    if (std::fclose(output->stream) != 0 && ok) {
        *error = "cannot write the result file";
        ok = false;
    }
    delete output;
    return ok;
}

void DiscardPageOutput(PageOutput* output) {
    if (output->inPage) DiscardImageWriter(&output->writer);
    std::fclose(output->stream);
    delete output;
}

#endif
