// Where Tesseract's language data lies: $TESSDATA_PREFIX (the directory
// itself or its tessdata), else Debian's directories.
#include "ocr_languages.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace {

bool IsFile(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts. A path that cannot be
    // examined counts as no file.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::string> DataDirs() {
    std::vector<std::string> dirs;
    // A variable that is set but empty is treated as unset. One with a value replaces the system
    // directories altogether: /opt/t gives /opt/t/ and /opt/t/tessdata/. Every entry ends in a
    // slash because callers append the file name directly.
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) {
        std::string base = prefix;
        if (base.back() != '/') base += '/';
        dirs.push_back(base);
        dirs.push_back(base + "tessdata/");
        return dirs;
    }
    for (const char* dir : {"/usr/share/tesseract-ocr/5/tessdata/",
                            "/usr/share/tesseract-ocr/4.00/tessdata/", "/usr/share/tessdata/"})
        dirs.push_back(dir);
    return dirs;
}

std::vector<std::string> SplitLanguages(const std::string& languages) {
    std::vector<std::string> names;
    std::string name;
    // The added plus flushes the last name. Empty parts are dropped: "eng++deu" gives eng and deu,
    // "+" gives nothing.
    for (char c : languages + "+") {
        if (c != '+') {
            name += c;
        } else if (!name.empty()) {
            names.push_back(name);
            name.clear();
        }
    }
    return names;
}

// The name becomes part of a path, so slashes and dots are refused. The cast matters because
// isalnum is undefined for negative char values.
bool GoodName(const std::string& name) {
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return !name.empty();
}

} // namespace

// Package names have no underscores or capitals: chi_sim gives tesseract-ocr-chi-sim.
std::string OcrLanguagePackage(const std::string& language) {
    std::string package = "tesseract-ocr-";
    for (char c : language)
        package += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return package;
}

// Sets dataDir only on success and error only on failure.
bool FindOcrLanguages(const std::string& languages, std::string* dataDir, std::string* error) {
    std::vector<std::string> names = SplitLanguages(languages);
    if (names.empty()) {
        *error = "no OCR language given (e.g. eng, or eng+deu)";
        return false;
    }
    for (const std::string& name : names) {
        if (!GoodName(name)) {
            *error = "bad OCR language name '" + name + "'";
            return false;
        }
    }
    // One directory is returned for all languages, so the first that holds every file wins;
    // languages spread over two directories do not count.
    for (const std::string& dir : DataDirs()) {
        std::string missing;
        for (const std::string& name : names)
            if (missing.empty() && !IsFile(dir + name + ".traineddata")) missing = name;
        if (missing.empty()) {
            *dataDir = dir;
            return true;
        }
    }
    // The search has failed by now; this pass only tells a language found nowhere from languages
    // that are split between directories.
    for (const std::string& name : names) {
        bool found = false;
        for (const std::string& dir : DataDirs())
            found = found || IsFile(dir + name + ".traineddata");
        if (!found) {
            *error = "the OCR language " + name + " is not installed (install the package " +
                     OcrLanguagePackage(name) + ")";
            return false;
        }
    }
    *error = "the OCR languages " + languages + " are not installed in one directory";
    return false;
}

std::vector<std::string> InstalledOcrLanguages() {
    static const std::string kSuffix = ".traineddata";
    std::vector<std::string> names;
    for (const std::string& dir : DataDirs()) {
        DIR* listing = opendir(dir.c_str());
        if (!listing) continue;
        while (const dirent* entry = readdir(listing)) {
            std::string name = entry->d_name;
            // The <= also drops a file named just ".traineddata", which would leave an empty
            // language name.
            if (name.size() <= kSuffix.size() ||
                name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
                continue;
            name.resize(name.size() - kSuffix.size());
            if (name != "osd" && GoodName(name) && IsFile(dir + name + kSuffix))
                names.push_back(name);
        }
        closedir(listing);
        // Stops at the first directory with a usable language, so lists are not merged and hold no
        // duplicates.
        if (!names.empty()) break;
    }
    // readdir returns entries in no particular order.
    std::sort(names.begin(), names.end());
    return names;
}
