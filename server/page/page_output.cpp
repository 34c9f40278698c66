// The scan page's files through the image writers: one writer
// per file, every page of a feeder batch into one file where the format
// holds many pages (PDF, TIFF).
#include "page/page_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "image_writer.h"
#include "text_layer.h"

struct PageOutput {
    int fd;
    // Declared before the writer, which uses it, so that it goes after it.
    std::unique_ptr<PageTextLayer> textLayer;
    std::unique_ptr<ImageWriter> writer;
};

PageOutput* OpenPageOutput(OutputFormat format, const std::string& path,
                           const std::string& ocrLanguages, const std::string& ocrDataDir,
                           std::string* error) {
    auto* output = new (std::nothrow) PageOutput{};
    if (!output) {
        *error = "out of memory";
        return nullptr;
    }
    // New (O_EXCL), and open for reading too: a page that ends early is
    // read back to be written with its real height.
    output->fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (output->fd < 0) {
        *error = "cannot create the result file";
        delete output;
        return nullptr;
    }
    WriterSettings settings;
    if (format == kFormatPdf && !ocrLanguages.empty()) {
        output->textLayer = MakeOcrTextLayer(ocrDataDir, ocrLanguages);
        if (!output->textLayer) {
            *error = "out of memory";
            close(output->fd);
            delete output;
            return nullptr;
        }
        settings.textLayer = output->textLayer.get();
    }
    output->writer = CreateImageWriter(format, FdSink(output->fd), settings, error);
    if (!output->writer) {
        output->textLayer.reset();
        close(output->fd);
        delete output;
        return nullptr;
    }
    return output;
}

bool BeginOutputPage(PageOutput* output, const ImageDescription& image, std::string* error) {
    return output->writer->BeginPage(image, error);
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

bool FinishPageOutput(PageOutput* output, std::string* error) {
    bool ok = output->writer->Finish(error);
    output->writer.reset();
    output->textLayer.reset();
    if (close(output->fd) != 0 && ok) {
        *error = "cannot write the result file";
        ok = false;
    }
    delete output;
    return ok;
}

void DiscardPageOutput(PageOutput* output) {
    output->writer.reset();
    close(output->fd);
    delete output;
}
