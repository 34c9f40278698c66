// The command line of qv70scan.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "output_format.h"
#include "scan_request.h" // kToBedEnd, the KOR_MODE_ values

struct FrontendOptions {
    // Device.
    std::string device; // "" = the driver's own search, "virtual", or a device path
    std::string virtualModel = "qx77p";
    std::string virtualDocument;               // "" = the built-in test chart
    std::vector<std::string> virtualDocuments; // every --virtual-document, in order
    int virtualPages = 1;
    bool virtualButton = false;
    std::string virtualFault;
    std::string settingsDir;

    // Scan parameters.
    int32_t scanMode = KOR_MODE_GRAY;
    int32_t xResolution = 100;
    int32_t yResolution = 100;
    int32_t left = 0; // thousandths of an inch; sizes not given are kToBedEnd
    int32_t top = 0;
    int32_t width = kToBedEnd;
    int32_t height = kToBedEnd;
    // --area auto: the area of the document found on the glass in a quick
    // preview, instead of -l, -t, -x and -y.
    bool areaAuto = false;
    bool adf = false;
    int32_t brightness = 0;
    int32_t contrast = 0;
    bool invert = false;
    double gamma = 0.0; // 0 = no gamma tables
    int32_t halftonePattern = 1;
    int32_t halftoneSize = 0; // side of the pattern from --halftone-file, 0 = none
    uint8_t halftoneData[25] = {};

    // Output.
    std::string output; // "" = standard output
    OutputFormat format = kFormatPnm;
    bool batch = false;
    bool batchOneFile = false; // --batch with -o: every page into output (PDF, TIFF)
    std::string batchPattern;
    int batchCount = 0;       // pages at most, 0 = until the feeder (or the input) ends
    int batchStart = 1;       // the number of the first page's file
    bool batchPrompt = false; // from the glass, waiting for Enter before each later page
    int jpegQuality = 85;
    bool jpegFast = false;       // the standard Huffman tables, streamed as compressed
    int compressionLevel = 1;    // zlib level of PNG and TIFF Deflate
    std::string tiffCompression; // "" = the default, else deflate, lzw, packbits or none
    int threads = 0;             // that compress PNG and TIFF; 0 = the cores, at most 4
    bool progress = false;

    // Documents: a searchable PDF, blank pages left out, pages turned upright.
    std::string ocrLanguages; // "" = no text layer; else e.g. "eng" or "eng+deu"
    bool skipBlank = false;
    double blankThreshold = 0.05; // percent of the page that may hold ink
    bool autoRotate = false;

    // What to do instead of a scan.
    bool listDevices = false;
    bool deviceInfo = false;
    bool feederStatus = false;
    bool button = false;
    bool resetButton = false;
};

// Whether the options ask for a scan (rather than a listing or a query).
bool WantsScan(const FrontendOptions& options);

// Parses and checks the command line. Returns -1 when the front end should
// go on; otherwise the exit status: 0 after --help or --version (text on
// out), 2 after a usage error (one line on err).
int ParseOptions(int argc, const char* const* argv, FrontendOptions* options, std::ostream& out,
                 std::ostream& err);

// "lineart", "halftone", "gray" (or "grey"), "color" (or "colour"), any
// letter case, into a KOR_MODE_ value; false for anything else.
bool ParseScanMode(const std::string& text, int32_t* mode);

// Reads a halftone pattern: a file of n x n bytes, n from 1 to 5.
bool LoadHalftoneFile(const std::string& path, uint8_t data[25], int32_t* size, std::string* error);
