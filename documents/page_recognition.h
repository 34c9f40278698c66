// Text recognition and orientation detection of a whole page with
// Tesseract's C++ API. One engine per thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "page_image.h"
#include "page_text_layer.h" // PageWord

struct OcrEngine;

struct OcrEngineDeleter {
    void operator()(OcrEngine* engine) const;
};
using OcrEnginePtr = std::unique_ptr<OcrEngine, OcrEngineDeleter>;

// Whether this build recognizes text (built with Tesseract).
bool OcrAvailable();

// An engine for languages ("eng+deu", or "osd" for orientation) with the
// data in dataDir (FindOcrLanguages). Null with a message on failure.
OcrEnginePtr StartOcrEngine(const std::string& dataDir, const std::string& languages,
                            std::string* error);

// The words of the page with their boxes, in reading order.
bool RecognizeWords(OcrEngine* engine, const PageImage& page, std::vector<PageWord>* words,
                    std::string* error);

// Quarter turns clockwise (0 to 3) that bring the page upright, or 0 when
// the orientation is uncertain. The engine is one for "osd".
int UprightQuarterTurns(OcrEngine* engine, const PageImage& page);
