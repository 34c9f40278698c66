// The eSCL resources under /eSCL/: what each request gets, apart from how
// HTTP carries it. Every call comes from the one thread that serves HTTP,
// which is also the only thread that calls the scan module while serving.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "page_scan.h"
#include "scanner_model.h"

struct EsclRequest {
    std::string method;
    std::string path;
    std::string host; // the Host header, "" when none
    const std::string* body;
    bool bodyTooLarge;
};

struct EsclReply {
    int status;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool streamsPage; // the body is the page now under way, sent as it is scanned
    uint64_t page;    // which page, for StreamPage
};

// Request bodies above this many bytes are refused with 413.
constexpr size_t kMaxRequestBody = 64 * 1024;

// Sets up the service for the scanner.
void StartEsclService(const ScannerModel& model, int jobTimeout);
// Ends a page under way and forgets the jobs.
void StopEsclService();

// Whether an eSCL job holds the scanner (a job whose client went quiet
// longer than the job timeout is dropped here and holds it no more).
bool EsclHoldsScanner();
// Whether an eSCL page is being scanned now.
bool EsclPageActive();

void HandleEsclRequest(const EsclRequest& request, EsclReply* reply);

// The next bytes of page (as EsclReply.page named it): a count, 0 when the
// page is complete, -1 when it failed or was given up.
ssize_t StreamPage(uint64_t page, char* out, size_t max);
// The connection that carried page is done; a page not yet complete is
// given up (its scan ended) and its job aborted.
void EndPageStream(uint64_t page);
