// The scan page's own files (HTML, CSS, JavaScript), served from the folder
// they are installed in. Only the files of a fixed list are ever opened: no
// part of a request becomes a file name.
#pragma once

#include <string>

struct StaticFile {
    std::string body;
    const char* contentType;
};

// The folder the page's files are read from: $QV70_WEB_DIR when set, else
// share/qv70/web beside the folder of the running program (installed as
// PREFIX/bin/qv70d and PREFIX/share/qv70/web; the build copies the files to
// BUILD/share/qv70/web, one folder up from BUILD/server/qv70d).
std::string WebDirectory();

// The page file for a request path ("/" is the page itself). false when the
// path is none of the page's files (a 404) or the file cannot be read; *found
// tells which.
bool ReadStaticFile(const std::string& webDir, const std::string& requestPath, StaticFile* file,
                    bool* found);
