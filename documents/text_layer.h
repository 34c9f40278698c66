// The PDF writer's text layer from Tesseract: each page's rows are gathered
// as the writer encodes them and recognized on a thread of its own, so the
// next page is scanned and written while the last one is read.
#pragma once

#include <memory>
#include <string>

#include "page_text_layer.h"

// A text layer for languages whose data lies in dataDir (FindOcrLanguages).
// The engine starts on the thread; a failure to start is reported by the
// first TakeWords.
std::unique_ptr<PageTextLayer> MakeOcrTextLayer(const std::string& dataDir,
                                                const std::string& languages);
