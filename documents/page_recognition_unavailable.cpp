// A build without Tesseract (QV70_OCR off, as the cross builds for other
// processors, whose Tesseract packages cannot sit beside the build
// machine's): every engine fails to start with a message that says so, so
// --ocr and --auto-rotate are refused before anything is scanned.
#include "page_recognition.h"

struct OcrEngine {};

void OcrEngineDeleter::operator()(OcrEngine* engine) const {
    delete engine;
}

bool OcrAvailable() {
    return false;
}

OcrEnginePtr StartOcrEngine(const std::string&, const std::string&, std::string* error) {
    *error = "this build has no text recognition (built without Tesseract)";
    return nullptr;
}

bool RecognizeWords(OcrEngine*, const PageImage&, std::vector<PageWord>*, std::string* error) {
    *error = "this build has no text recognition (built without Tesseract)";
    return false;
}

int UprightQuarterTurns(OcrEngine*, const PageImage&) {
    return 0;
}
