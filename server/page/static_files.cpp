// Serving the scan page's files from their fixed list.
#include "page/static_files.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef QV70_WEB_DIR
// Turns a request path into a file's bytes and content type by looking it up in a fixed table. The
// folder the files lie in is worked out separately and passed in with each lookup; this path is
// the fallback for when neither the environment nor the program's own location gives one. Files
// are read from disk anew for each request, with no copy kept between requests.
#define QV70_WEB_DIR "/usr/share/qv70/web"
#endif

namespace {

struct PageFile {
    const char* requestPath;
    const char* fileName; // below the web folder
    const char* contentType;
};

// A file missing from this table gets a 404 even if it lies in the web folder. Two paths may share
// one file, as "/" and "/index.html" do.
constexpr PageFile kPageFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
    {"/js/api.js", "js/api.js", "text/javascript; charset=utf-8"},
    {"/js/app.js", "js/app.js", "text/javascript; charset=utf-8"},
    {"/js/area.js", "js/area.js", "text/javascript; charset=utf-8"},
    {"/js/bed.js", "js/bed.js", "text/javascript; charset=utf-8"},
    {"/js/presets.js", "js/presets.js", "text/javascript; charset=utf-8"},
    {"/js/session.js", "js/session.js", "text/javascript; charset=utf-8"},
    {"/js/settings.js", "js/settings.js", "text/javascript; charset=utf-8"},
    {"/favicon.ico", "favicon.ico", "image/x-icon"},
    {"/js/documents.js", "js/documents.js", "text/javascript; charset=utf-8"},
};

} // namespace

std::string WebDirectory() {
    const char* dir = std::getenv("QV70_WEB_DIR");
    if (dir && *dir) return dir;
    // share/qv70/web beside the bin/ folder the server runs from: the
    // installed layout, which the build tree copies.
    char exe[4096];
    // readlink adds no terminating zero, so the string is built from the length it returns.
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) return QV70_WEB_DIR;
    std::string path(exe, static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    // "/usr/bin/qv70d" gives "/usr/bin/../share/qv70/web".
    return path.substr(0, slash == std::string::npos ? 0 : slash) + "/../share/qv70/web";
}

bool ReadStaticFile(const std::string& webDir, const std::string& requestPath, StaticFile* file,
                    bool* found) {
    *found = false;
    for (const PageFile& page : kPageFiles) {
        if (requestPath != page.requestPath) continue;
        *found = true;
        std::ifstream in(webDir + "/" + page.fileName, std::ios::binary);
        if (!in) return false;
        std::ostringstream body;
        body << in.rdbuf();
        if (!in && !in.eof()) return false;
        file->body = body.str();
        file->contentType = page.contentType;
        return true;
    }
    return false;
}
