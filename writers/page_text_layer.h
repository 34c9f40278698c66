// The hook through which a PDF writer gets a text layer for its pages: the
// writer hands it every row of a page as it encodes it and, once the page's
// image is written, takes the words found on it. Recognition may run
// elsewhere meanwhile; the writer asks for a page's words as late as it can
// (when the next page's image is written, or the file ends).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output_format.h"

// A word and its box in the page image's pixels, from the top left corner:
// across the word, and the height of its line (so that the words of a line
// share a baseline).
struct PageWord {
    std::string text; // UTF-8
    int32_t left, top, right, bottom;
};

class PageTextLayer {
  public:
    virtual ~PageTextLayer() = default;
    virtual void PageStarted(const ImageDescription& image) = 0;
    virtual void PageRow(const uint8_t* row) = 0;
    // The page's rows are all in: its recognition may start.
    virtual void PageEnded() = 0;
    // The page in progress is given up: no words will be asked for it.
    virtual void PageDropped() = 0;
    // The words of the oldest ended page not taken yet, waiting for them.
    // false with a message when recognition failed.
    virtual bool TakeWords(std::vector<PageWord>* words, std::string* error) = 0;
};
