// Tesseract on a page held in memory: the words and their boxes, and the
// page's orientation.
#include "page_recognition.h"

#include <tesseract/baseapi.h>
#include <tesseract/osdetect.h>
#include <tesseract/resultiterator.h>

#include <new>

struct OcrEngine {
    tesseract::TessBaseAPI api;
};

void OcrEngineDeleter::operator()(OcrEngine* engine) const {
    if (engine) engine->api.End();
    delete engine;
}

namespace {

// Orientation confidence below which a page is left as scanned.
constexpr float kOrientationConfidence = 2.0f;

// Hands the page to the engine: gray and colour rows as they are, 1-bit
// rows widened to gray into *wide.
bool SetPage(OcrEngine* engine, const PageImage& page, std::vector<uint8_t>* wide) {
    int32_t w = page.image.width, h = page.rows;
    if (w <= 0 || h <= 0) return false;
    if (page.image.bitsPerPixel == 1) {
        try {
            wide->resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                (*wide)[static_cast<size_t>(y) * w + x] = PageGray(page, x, y);
        engine->api.SetImage(wide->data(), w, h, 1, w);
    } else {
        engine->api.SetImage(page.data.data(), w, h, page.image.bitsPerPixel / 8, page.rowBytes);
    }
    engine->api.SetSourceResolution(page.image.yDpi);
    return true;
}

} // namespace

bool OcrAvailable() {
    return true;
}

OcrEnginePtr StartOcrEngine(const std::string& dataDir, const std::string& languages,
                            std::string* error) {
    OcrEnginePtr engine(new (std::nothrow) OcrEngine);
    if (!engine) {
        *error = "out of memory";
        return nullptr;
    }
    // Tesseract's own messages go nowhere: failures are reported here.
    engine->api.SetVariable("debug_file", "/dev/null");
    if (engine->api.Init(dataDir.c_str(), languages.c_str(), tesseract::OEM_DEFAULT) != 0) {
        *error = "cannot start text recognition for " + languages;
        return nullptr;
    }
    engine->api.SetVariable("debug_file", "/dev/null");
    return engine;
}

bool RecognizeWords(OcrEngine* engine, const PageImage& page, std::vector<PageWord>* words,
                    std::string* error) {
    words->clear();
    std::vector<uint8_t> wide;
    if (page.rows == 0) return true;
    if (!SetPage(engine, page, &wide) || engine->api.Recognize(nullptr) != 0) {
        engine->api.Clear();
        *error = "text recognition failed";
        return false;
    }
    std::unique_ptr<tesseract::ResultIterator> it(engine->api.GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
            int left, top, right, bottom, lineLeft, lineTop, lineRight, lineBottom;
            if (!text || !*text.get() ||
                !it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom))
                continue;
            // The words of a line share its height, so that they stand on
            // one baseline and read as one line.
            if (it->BoundingBox(tesseract::RIL_TEXTLINE, &lineLeft, &lineTop, &lineRight,
                                &lineBottom)) {
                top = lineTop;
                bottom = lineBottom;
            }
            words->push_back(PageWord{text.get(), left, top, right, bottom});
        } while (it->Next(tesseract::RIL_WORD));
    }
    engine->api.Clear();
    return true;
}

int UprightQuarterTurns(OcrEngine* engine, const PageImage& page) {
    std::vector<uint8_t> wide;
    if (!SetPage(engine, page, &wide)) return 0;
    int degrees = 0;
    float confidence = 0;
    const char* script = nullptr;
    float scriptConfidence = 0;
    bool found =
        engine->api.DetectOrientationScript(&degrees, &confidence, &script, &scriptConfidence);
    engine->api.Clear();
    if (!found || confidence < kOrientationConfidence) return 0;
    // degrees is the turn (counter-clockwise) that makes the page upright.
    return ((360 - degrees) / 90) & 3;
}
