// The session of pages: kept PNG scans, their order and turns, the cap and
// expiry, and the one PDF or TIFF made of them.
#include "page/page_session.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "page/page_output.h"
#include "page/png_pixels.h"
#include "scan_request.h"

namespace {

// Keeps the scans of finished jobs in one process-wide list, with a running total of their file
// sizes, and makes a document of that list on request. A job's files come in by rename and leave
// by unlink, when their page is removed or the whole list is cleared. Turning and ordering change
// just the list's entries; pixels are read, turned and written page by page while a document is
// made. Apart from ClearSession, the public calls go through CurrentSession, which drops an
// expired list and restarts the idle clock.
PageSession gSession{{}, 0, 0};
uint64_t gCounter = 0;

// The counter alone keeps ids apart within one run of the server; the random bytes make a clash
// with ids of another run unlikely. The id becomes part of a file name in AddJobToSession, so it
// must never hold a slash.
std::string NewPageId() {
    uint8_t bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        std::memset(bytes, static_cast<int>(time(nullptr)), sizeof bytes);
    // The longest id is "p", 20 digits, a dash and 12 hex digits, 34 characters and the closing
    // zero, so 40 bytes are enough.
    char text[40];
    std::snprintf(text, sizeof text, "p%llu-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long long>(++gCounter), bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5]);
    return text;
}

// The pointer leads into the vector, so it holds only until pages are added, removed, reordered or
// cleared.
SessionPage* PageOf(const std::string& id) {
    for (SessionPage& page : gSession.pages)
        if (page.id == id) return &page;
    return nullptr;
}

// A page's pixels as the writers take them (1-bit rows with 1 = black).
struct Pixels {
    int32_t width = 0, height = 0, bitsPerPixel = 0;
    std::vector<uint8_t> data; // one byte (gray) or three (RGB) per pixel
};

// Colour is asked for only when the page is 24-bit. A 1-bit page arrives as one gray byte per
// pixel but keeps bitsPerPixel 1, which tells WritePixels to pack it again.
bool ReadPng(const SessionPage& page, Pixels* pixels, std::string* error) {
    PngPixels read;
    if (!ReadPngPixels(page.path, page.bitsPerPixel == 24, &read, error)) return false;
    pixels->width = read.width;
    pixels->height = read.height;
    pixels->bitsPerPixel = page.bitsPerPixel;
    pixels->data = std::move(read.data);
    return true;
}

// Pixels turned by quarters clockwise.
Pixels Turned(const Pixels& in, int quarters) {
    if (quarters == 0) return in;
    const int channels = in.bitsPerPixel == 24 ? 3 : 1;
    Pixels out;
    out.bitsPerPixel = in.bitsPerPixel;
    const bool across = quarters % 2 == 1;
    out.width = across ? in.height : in.width;
    out.height = across ? in.width : in.height;
    out.data.resize(in.data.size());
    for (int32_t y = 0; y < out.height; ++y) {
        for (int32_t x = 0; x < out.width; ++x) {
            // Every output pixel looks up its source pixel, so the output has no gaps. For an
            // input 3 wide and 2 high, the output's top left pixel comes from (0, 1) after one
            // quarter, (2, 1) after two and (2, 0) after three. The last branch takes any other
            // count as three, so quarters must already lie from 0 to 3.
            int32_t sx, sy;
            if (quarters == 1) { // clockwise: the left column becomes the top row
                sx = y;
                sy = in.height - 1 - x;
            } else if (quarters == 2) {
                sx = in.width - 1 - x;
                sy = in.height - 1 - y;
            } else {
                sx = in.width - 1 - y;
                sy = x;
            }
            const uint8_t* from = &in.data[(static_cast<size_t>(sy) * in.width + sx) * channels];
            std::memcpy(&out.data[(static_cast<size_t>(y) * out.width + x) * channels], from,
                        channels);
        }
    }
    return out;
}

bool WritePixels(PageOutput* output, const Pixels& pixels, int32_t dpi, std::string* error) {
    ImageDescription image{pixels.width, pixels.height, pixels.bitsPerPixel, dpi, dpi, false};
    if (!BeginOutputPage(output, image, error)) return false;
    const int channels = pixels.bitsPerPixel == 24 ? 3 : 1;
    const size_t inStride = static_cast<size_t>(pixels.width) * channels;
    std::vector<uint8_t> row;
    for (int32_t y = 0; y < pixels.height; ++y) {
        const uint8_t* from = &pixels.data[y * inStride];
        if (pixels.bitsPerPixel == 1) {
            // 8-bit gray read back from a 1-bit PNG: 0 is black.
            row.assign((pixels.width + 7) / 8, 0);
            // Pixels fill each byte from its highest bit down: a black pixel at x = 10 sets 0x80
            // >> 2 = 0x20 in row[1]. Unused bits at the end of the row stay 0, which is white.
            for (int32_t x = 0; x < pixels.width; ++x)
                if (from[x] < 128) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            from = row.data();
        }
        int32_t stride = pixels.bitsPerPixel == 1 ? static_cast<int32_t>(row.size())
                                                  : static_cast<int32_t>(inStride);
        if (!WriteOutputRows(output, from, 1, stride, error)) return false;
    }
    return EndOutputPage(output, error);
}

} // namespace

// Expiry is noticed only when a call comes in; an idle time of exactly 7200 seconds still keeps
// the pages, 7201 drops them. The reference is to the live session, not a copy, so later changes
// show through it.
const PageSession& CurrentSession(time_t now) {
    if (!gSession.pages.empty() && now - gSession.lastUse > kSessionExpirySeconds) ClearSession();
    gSession.lastUse = now;
    return gSession;
}

bool AddJobToSession(PageJob* job, int* status, std::string* reason) {
    CurrentSession(time(nullptr));
    *status = 409;
    if (job->state != kPageJobDone && job->state != kPageJobCancelled &&
        job->state != kPageJobFailed)
        return *reason = "the job is still scanning", false;
    if (job->settings.format != kFormatPng || job->settings.preview)
        return *reason = "only PNG scans are kept as pages", false;
    if (job->results.empty()) return *reason = "the job has no pages", false;
    int64_t bytes = 0;
    for (const PageResult& r : job->results)
        bytes += r.bytes;
    // The cap is tested for the whole job before a file moves: with 195 pages kept, a job of 5
    // fits and a job of 6 is refused entirely.
    if (gSession.pages.size() + job->results.size() > kSessionMaxPages ||
        gSession.bytes + bytes > kSessionMaxBytes) {
        *status = 507;
        return *reason = "the session is full: save it or remove pages first", false;
    }
    for (const PageResult& r : job->results) {
        SessionPage page{NewPageId(),
                         "",
                         r.width,
                         r.height,
                         BitsPerPixelOf(job->settings.scanMode),
                         job->settings.resolution,
                         0,
                         r.bytes};
        // The new name stays in the result's own folder, so the rename does not cross file systems
        // and copies no data.
        page.path = r.path.substr(0, r.path.rfind('/') + 1) + "session-" + page.id + ".png";
        if (rename(r.path.c_str(), page.path.c_str()) != 0) {
            *status = 500;
            return *reason = "cannot keep the page: " + std::string(std::strerror(errno)), false;
        }
        gSession.bytes += page.bytes;
        gSession.pages.push_back(page);
    }
    // The job no longer owns those files.
    job->results.clear();
    return true;
}

bool TurnSessionPage(const std::string& id, int quarters) {
    CurrentSession(time(nullptr));
    SessionPage* page = PageOf(id);
    if (!page) return false;
    // The remainder of a negative number is negative in C++, hence the added 4: from 0, a turn of
    // -1 gives -1, then 3. From 3, a turn of 2 gives 5, then 1.
    page->quarterTurns = ((page->quarterTurns + quarters) % 4 + 4) % 4;
    return true;
}

// Equal counts, no id twice and every id found together prove that ids is a permutation of the
// pages. The new order is built in a copy, so a refusal leaves the session as it was.
bool OrderSession(const std::vector<std::string>& ids) {
    CurrentSession(time(nullptr));
    if (ids.size() != gSession.pages.size()) return false;
    if (std::set<std::string>(ids.begin(), ids.end()).size() != ids.size()) return false;
    std::vector<SessionPage> ordered;
    for (const std::string& id : ids) {
        SessionPage* page = PageOf(id);
        if (!page) return false;
        ordered.push_back(*page);
    }
    gSession.pages = std::move(ordered);
    return true;
}

bool RemoveSessionPage(const std::string& id) {
    CurrentSession(time(nullptr));
    auto it = std::find_if(gSession.pages.begin(), gSession.pages.end(),
                           [&](const SessionPage& p) { return p.id == id; });
    if (it == gSession.pages.end()) return false;
    // The path and size are read before erase, which makes the iterator invalid. The result of
    // unlink is ignored, so a page whose file has already gone can still be removed.
    unlink(it->path.c_str());
    gSession.bytes -= it->bytes;
    gSession.pages.erase(it);
    return true;
}

// CurrentSession calls this while lastUse is still the expired time, so calling CurrentSession
// from here would recurse without end.
void ClearSession() {
    for (const SessionPage& page : gSession.pages)
        unlink(page.path.c_str());
    gSession.pages.clear();
    gSession.bytes = 0;
}

const SessionPage* FindSessionPage(const std::string& id) {
    CurrentSession(time(nullptr));
    return PageOf(id);
}

bool WriteSessionDocument(OutputFormat format, const std::string& path, std::string* error) {
    CurrentSession(time(nullptr));
    if (gSession.pages.empty()) return *error = "the session has no pages", false;
    // OpenPageOutput creates the file with O_EXCL, so this fails when something already lies at
    // path.
    PageOutput* output = OpenPageOutput(format, path, "", "", error);
    if (!output) return false;
    for (const SessionPage& page : gSession.pages) {
        Pixels pixels;
        if (!ReadPng(page, &pixels, error) ||
            !WritePixels(output, Turned(pixels, page.quarterTurns), page.dpi, error)) {
            // Discarding closes the file and frees output but leaves the name in the folder, so
            // the unlink has to follow.
            DiscardPageOutput(output);
            unlink(path.c_str());
            return false;
        }
    }
    // FinishPageOutput frees output even when it fails, so this branch must not discard it as
    // well.
    if (!FinishPageOutput(output, error)) {
        unlink(path.c_str());
        return false;
    }
    return true;
}
