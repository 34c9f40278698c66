// The scan page's side of qv70d: the page's files, its JSON API under
// /api/, and the access token that guards the API (and eSCL, unless allowed
// without it). What each request gets, apart from how HTTP carries it; every
// call comes from the one thread that serves HTTP.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "scanner_model.h"

struct PageRequest {
    std::string method;
    std::string path;
    std::string authorization; // the Authorization header, "" when none
    std::string contentType;   // the Content-Type header, "" when none
    const std::string* body;
    bool bodyTooLarge;
};

enum PageReplyKind {
    kReplyBody,   // body as it stands
    kReplyFile,   // the file at filePath
    kReplyEvents, // the event stream of job jobId, from NextPageEvent
};

struct PageReply {
    int status;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    PageReplyKind kind;
    std::string filePath;
    std::string jobId;
};

// Sets up the page for the scanner. token "" leaves the API open; with a
// token, eSCL requests need it too unless esclWithoutToken.
void StartPageApi(const ScannerModel& model, const std::string& webDir, const std::string& token,
                  bool esclWithoutToken);
void StopPageApi();

// Whether the path is the page's: one of its files, or under /api/.
bool IsPagePath(const std::string& path);
// Whether an eSCL request with this Authorization header may be served.
bool EsclRequestAllowed(const std::string& authorization);
// The reply to an eSCL request that lacks the token.
void RefuseWithoutToken(PageReply* reply);

void HandlePageRequest(const PageRequest& request, PageReply* reply);

// The next event of a job's stream: scans on until there is progress to
// tell; *last is set with the event that ends the stream.
std::string NextPageEvent(const std::string& jobId, bool* last);
// The stream of the job closed; a job still scanning is ended.
void EndPageEvents(const std::string& jobId);
