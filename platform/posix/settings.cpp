// Settings file reader: integer and string values of section/key of a bare
// file name in the configuration directory, parsed with inih.
#include <ini.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <strings.h>

#include "posix_backend.h"
#include "qv70_platform.h"
#include "settings_reader.h"

namespace {

std::mutex gConfigDirLock;
std::string gConfigDirOverride;
bool gHaveOverride = false;

std::string ConfigDir() {
    {
        std::lock_guard<std::mutex> guard(gConfigDirLock);
        if (gHaveOverride) return gConfigDirOverride;
    }
    const char* env = std::getenv("QV70_CONFIG_DIR");
    if (env != nullptr && env[0] != '\0') return env;
    return "/etc/qv70";
}

// A bare name only: a path or a parent reference could read any file.
bool NameAccepted(const char* fileName) {
    if (fileName == nullptr || fileName[0] == '\0') return false;
    if (std::strchr(fileName, '/') != nullptr) return false;
    if (std::strstr(fileName, "..") != nullptr) return false;
    return true;
}

// Says what was refused on standard error, once per process for each
// thing: the file is read at every call.
void ReportOnce(const std::string& what) {
    static std::mutex lock;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> guard(lock);
    if (!reported.insert(what).second) return;
    std::fprintf(stderr, "qv70: %s\n", what.c_str());
}

struct Lookup {
    const char* path;
    const char* section;
    const char* key;
    char* out;
    size_t outSize;
    bool found;
    bool refused; // the first occurrence was too long: no later one stands in
};

int OnEntry(void* user, const char* section, const char* name, const char* value) {
    Lookup* lookup = static_cast<Lookup*>(user);
    // The first occurrence wins, as with the classic profile reader.
    if (lookup->found || lookup->refused || section == nullptr || name == nullptr ||
        value == nullptr)
        return 1;
    if (strcasecmp(section, lookup->section) != 0 || strcasecmp(name, lookup->key) != 0) return 1;
    // A value cut to fit would be another value (another device path).
    if (std::strlen(value) >= lookup->outSize) {
        ReportOnce(std::string(lookup->path) + ": the value of " + name + " in [" + section +
                   "] is longer than " + std::to_string(lookup->outSize - 1) +
                   " bytes; it is ignored");
        lookup->out[0] = '\0';
        lookup->refused = true;
        return 1;
    }
    std::memcpy(lookup->out, value, std::strlen(value) + 1);
    lookup->found = true;
    return 1;
}

// The file, line by line, for inih, whose line buffer is fixed in size. A
// line it could not hold whole would be split and its tail read as a line
// of its own; such a line is handed on empty instead (so line numbers stay)
// and reported.
struct LineSource {
    FILE* file;
    const char* path;
    int lineNumber;
    char* line;
    size_t capacity;
};

char* ReadWholeLine(char* str, int num, void* stream) {
    LineSource* source = static_cast<LineSource*>(stream);
    const ssize_t length = getline(&source->line, &source->capacity, source->file);
    if (length < 0 || num < 2) return nullptr;
    ++source->lineNumber;
    if (length > num - 1) {
        ReportOnce(std::string(source->path) + ": line " + std::to_string(source->lineNumber) +
                   " is longer than " + std::to_string(num - 2) + " bytes; it is ignored");
        std::strcpy(str, "\n");
        return str;
    }
    std::memcpy(str, source->line, static_cast<size_t>(length) + 1);
    return str;
}

// Signed decimal with leading blanks skipped and trailing text ignored;
// saturates at the 32-bit range. False when there are no digits.
bool ParseSigned(const char* text, int32_t* value) {
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    int64_t magnitude = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > static_cast<int64_t>(INT32_MAX) + 1)
            magnitude = static_cast<int64_t>(INT32_MAX) + 1;
    }
    int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT32_MAX) signedValue = INT32_MAX;
    *value = static_cast<int32_t>(signedValue);
    return true;
}

} // namespace

bool ReadSettingString(const char* section, const char* key, const char* fileName, char* out,
                       size_t outSize) {
    if (section == nullptr || key == nullptr || out == nullptr || outSize == 0) return false;
    if (!NameAccepted(fileName)) return false;
    std::string path = ConfigDir() + "/" + fileName;
    Lookup lookup{path.c_str(), section, key, out, outSize, false, false};
    LineSource source{std::fopen(path.c_str(), "r"), path.c_str(), 0, nullptr, 0};
    if (source.file == nullptr) return false;
    // A parse error on some line still leaves the entries read before and
    // after it; only a file that cannot be opened gives nothing.
    ini_parse_stream(ReadWholeLine, &source, OnEntry, &lookup);
    std::free(source.line);
    std::fclose(source.file);
    return lookup.found;
}

int32_t PosixSettingInt(const char* section, const char* key, int32_t def, const char* fileName) {
    char text[64];
    if (!ReadSettingString(section, key, fileName, text, sizeof text)) return def;
    int32_t value = def;
    if (!ParseSigned(text, &value)) return def;
    return value;
}

void PosixSetConfigDir(const char* dir) {
    std::lock_guard<std::mutex> guard(gConfigDirLock);
    gHaveOverride = (dir != nullptr);
    gConfigDirOverride = dir != nullptr ? dir : "";
}
