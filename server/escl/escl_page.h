// One eSCL page (NextDocument) scanned through the client's page scanner and
// encoded while it is sent, with the encoded bytes held only until the
// connection takes them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "escl/escl_settings.h"
#include "image_encoder.h"
#include "page_scanner.h"

struct EsclPage {
    bool active; // a page is under way
    PageScanner scan;
    ImageEncoder* encoder;
    std::string pending; // encoded bytes not yet taken
    size_t taken;        // of pending
    bool imageDone;      // every row is in and the encoder has finished
};

// Where a page could not start: the HTTP status and the reason.
struct EsclPageRefusal {
    int status; // 404 when the feeder has no (further) page, 409 for a region
                // under a pixel, 500 for a device failure
    std::string reason;
};

// Starts the page and scans its first rows, so that a failure of the start
// is known before anything is sent. false with the refusal; the page then
// holds nothing.
bool BeginEsclPage(EsclPage* page, const EsclJobSettings& settings, EsclPageRefusal* refusal);
// Copies up to max encoded bytes into out, scanning further rows as needed.
// Returns the count, 0 at the end of the page, -1 on a failure (error says
// which; the page is abandoned then).
ssize_t TakeEsclPageBytes(EsclPage* page, char* out, size_t max, std::string* error);
// Ends the scan (the scanner is aborted when rows are still due) and frees
// what the page holds. Nothing happens for a page that is not active.
void AbandonEsclPage(EsclPage* page);
