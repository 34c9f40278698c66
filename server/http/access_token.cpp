// Loading the access token and checking the one a request carries.
#include "http/access_token.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

std::string TokenFilePath(const std::string& tokenFileOption) {
    if (!tokenFileOption.empty()) return tokenFileOption;
    // A service's credentials are copied for its own user, so a token file
    // only root may read still reaches a server that runs as a dynamic user.
    const char* dir = std::getenv("CREDENTIALS_DIRECTORY");
    if (!dir || !*dir) return "";
    std::string path = std::string(dir) + "/" + kTokenCredential;
    return access(path.c_str(), F_OK) == 0 ? path : "";
}

bool LoadAccessToken(const std::string& path, std::string* token, std::string* error,
                     std::string* warning) {
    if (warning) warning->clear();
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        *error = "cannot read the token file " + path + ": " + std::strerror(errno);
        return false;
    }
    // A folder reads as empty, and a pipe or a device may never end.
    if (!S_ISREG(info.st_mode)) {
        *error = "the token file " + path +
                 (S_ISDIR(info.st_mode) ? " is a folder" : " is not a plain file") +
                 "; --token-file takes a file whose first line is the token";
        return false;
    }
    if (warning && (info.st_mode & (S_IROTH | S_IWOTH)))
        *warning = "the token file " + path +
                   " may be read or changed by other users of this machine (chmod o-rw it)";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read the token file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    char c;
    // Read no more than a token can be, so a wrong file is not read whole.
    while (line.size() <= kMaxTokenLength + 2 && in.get(c) && c != '\n')
        line.push_back(c);
    size_t start = line.find_first_not_of(" \t\r");
    size_t end = line.find_last_not_of(" \t\r");
    line = start == std::string::npos ? "" : line.substr(start, end - start + 1);
    for (char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
            *error = "the first line of " + path +
                     " holds bytes that are not printable ASCII characters (a binary file?), "
                     "which no client can send as a token";
            return false;
        }
    if (line.size() < kMinTokenLength) {
        *error = "the token in " + path + " is shorter than " + std::to_string(kMinTokenLength) +
                 " characters";
        return false;
    }
    if (line.size() > kMaxTokenLength) {
        *error = "the first line of " + path + " is longer than a token (" +
                 std::to_string(kMaxTokenLength) + " characters)";
        return false;
    }
    *token = line;
    return true;
}

bool SameSecret(std::string_view a, std::string_view b) {
    // Walk the longer string whole, so the time does not tell where they differ.
    size_t length = a.size() > b.size() ? a.size() : b.size();
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < length; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= x ^ y;
    }
    // Read through a volatile so the loop is not cut short.
    volatile unsigned char result = difference;
    return result == 0;
}

bool AuthorizationMatches(std::string_view header, std::string_view token) {
    constexpr std::string_view kScheme = "Bearer ";
    if (token.empty() || header.size() < kScheme.size()) return false;
    // The scheme name is case-insensitive.
    for (size_t i = 0; i < kScheme.size(); ++i) {
        char c = header[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        char k = kScheme[i] >= 'A' && kScheme[i] <= 'Z' ? static_cast<char>(kScheme[i] - 'A' + 'a')
                                                        : kScheme[i];
        if (c != k) return false;
    }
    return SameSecret(header.substr(kScheme.size()), token);
}
