// The scan page's files through the front end's PNG and TIFF writers, one
// page per file.
#include "page_output.h"

#include <cstdio>
#include <new>

#include "image_writer.h"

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
    // "x": the file is new, so nothing that was there is written through.
    output->stream = std::fopen(path.c_str(), "w+xb");
    if (!output->stream) {
        *error = "cannot create the result file";
        delete output;
        return nullptr;
    }
    return output;
}

bool BeginOutputPage(PageOutput* output, const PageImage& image, std::string* error) {
    if (output->pages > 0) {
        *error = "the format holds one page";
        return false;
    }
    ImageDescription description{image.width, image.height, image.bitsPerPixel,
                                 image.xDpi,  image.yDpi,   image.mayEndEarly};
    OutputFormat format = output->format == kPagePng ? kFormatPng : kFormatTiff;
    if (!OpenImageWriter(&output->writer, format, output->stream, output->path, description, error))
        return false;
    output->inPage = true;
    return true;
}

bool WriteOutputRows(PageOutput* output, const uint8_t* rows, int32_t count, int32_t stride,
                     std::string* error) {
    return WriteImageRows(&output->writer, rows, count, stride, error);
}

bool EndOutputPage(PageOutput* output, std::string* error) {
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
