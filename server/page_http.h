// How HTTP carries the scan page's replies through libmicrohttpd: bodies,
// result files and the event streams of jobs.
#pragma once

#include <microhttpd.h>

#include <string>

// Answers the request when it is the page's (its files or /api/), or an
// eSCL request that lacks the access token; *result is then what
// libmicrohttpd is to get. false leaves the request to eSCL.
bool ServePageRequest(MHD_Connection* connection, const char* method, const char* url,
                      const std::string& body, bool bodyTooLarge, MHD_Result* result);
