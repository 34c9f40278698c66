// Reads a PDF file back with the real readers (poppler's pdfinfo, pdfimages
// and pdftoppm, and qpdf) for the front end's tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "image_readback.h"

// Standard output and standard error of a shell command, and its status.
struct ToolRun {
    int status = -1;
    std::string output;
};

inline ToolRun RunTool(const std::string& command) {
    ToolRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

struct PdfPage {
    double widthPoints = 0;
    double heightPoints = 0;
};

// The size of every page, from pdfinfo; empty when pdfinfo fails.
inline std::vector<PdfPage> PdfPageSizes(const std::string& path) {
    std::vector<PdfPage> pages;
    ToolRun run = RunTool("pdfinfo -f 1 -l 9999 '" + path + "'");
    if (run.status != 0) return pages;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        PdfPage page;
        int number = 0;
        if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &number, &page.widthPoints,
                        &page.heightPoints) == 3)
            pages.push_back(page);
    }
    return pages;
}

struct PdfImage {
    int page = 0;
    int width = 0;
    int height = 0;
    std::string color; // "gray", "rgb"
    int bpc = 0;
    std::string encoding; // "jpeg", "image" (Flate), "ccitt"
    int xPpi = 0;
    int yPpi = 0;
};

// pdfimages -list, one entry per image.
inline std::vector<PdfImage> PdfImages(const std::string& path) {
    std::vector<PdfImage> images;
    ToolRun run = RunTool("pdfimages -list '" + path + "'");
    if (run.status != 0) return images;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        PdfImage image;
        int number, comp, object, generation;
        char type[16], color[16], encoding[16], interpolate[8];
        if (std::sscanf(line.c_str(), "%d %d %15s %d %d %15s %d %d %15s %7s %d %d %d %d",
                        &image.page, &number, type, &image.width, &image.height, color, &comp,
                        &image.bpc, encoding, interpolate, &object, &generation, &image.xPpi,
                        &image.yPpi) == 14) {
            image.color = color;
            image.encoding = encoding;
            images.push_back(image);
        }
    }
    return images;
}

// Whether qpdf --check finds the file clean.
inline bool QpdfClean(const std::string& path, std::string* report) {
    ToolRun run = RunTool("qpdf --check '" + path + "'");
    *report = run.output;
    return run.status == 0 &&
           run.output.find("No syntax or stream encoding errors") != std::string::npos;
}

// Page page (from 1) rendered by pdftoppm at dpi, gray or colour.
inline ReadBack RenderPdfPage(const std::string& path, int page, int dpi, bool gray,
                              const std::string& scratch) {
    std::string command = "pdftoppm -r " + std::to_string(dpi) + (gray ? " -gray" : "") + " -f " +
                          std::to_string(page) + " -l " + std::to_string(page) + " -singlefile '" +
                          path + "' '" + scratch + "'";
    ToolRun run = RunTool(command);
    if (run.status != 0) {
        ReadBack failed;
        failed.error = run.output;
        return failed;
    }
    return ReadPnmFile(scratch + (gray ? ".pgm" : ".ppm"));
}
