// The scan page's session of pages: scans kept as lossless PNG files in the
// server's private results folder, in the user's order, each with its turn
// by quarters, and made into one PDF or multi-page TIFF on request (each
// page encoded once, from its kept pixels). The session has a size cap and
// expires when left alone; its files go with it. Every call comes from the
// one thread that serves HTTP.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "output_format.h"
#include "page/page_jobs.h"

// At most this many pages and bytes of kept files, and an expiry after this
// long without a call.
constexpr size_t kSessionMaxPages = 200;
constexpr int64_t kSessionMaxBytes = int64_t{512} << 20;
constexpr time_t kSessionExpirySeconds = 2 * 60 * 60;

struct SessionPage {
    std::string id;
    std::string path;
    int32_t width, height; // as scanned, before turning
    int32_t bitsPerPixel;  // 1, 8 or 24
    int32_t dpi;
    int32_t quarterTurns; // clockwise, 0 to 3
    int64_t bytes;
};

struct PageSession {
    std::vector<SessionPage> pages;
    int64_t bytes;
    time_t lastUse;
};

// The session after removing it if it expired by now.
const PageSession& CurrentSession(time_t now);
// Moves the PNG results of a finished job into the session, after its
// pages. false with an HTTP status and a reason (not PNG, not done, the cap).
bool AddJobToSession(PageJob* job, int* status, std::string* reason);
// Turns a page by quarters clockwise (negative: anticlockwise).
bool TurnSessionPage(const std::string& id, int quarters);
// Puts the pages in this order: every page's id once. false otherwise.
bool OrderSession(const std::vector<std::string>& ids);
bool RemoveSessionPage(const std::string& id);
// Removes every page and its file.
void ClearSession();
// The kept file of a page, null when there is none.
const SessionPage* FindSessionPage(const std::string& id);
// Writes the pages, turned, in order, into one file of format (PDF or TIFF)
// at path. false with a message (the file is removed then).
bool WriteSessionDocument(OutputFormat format, const std::string& path, std::string* error);
