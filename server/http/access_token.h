// The optional access token of the scan page and its API: read from the
// token file, compared with what a request carries in constant time.
#pragma once

#include <string>
#include <string_view>

// The shortest token accepted from a token file.
constexpr size_t kMinTokenLength = 16;
// The longest: anything past it is no token but a mistake (a key file, an image).
constexpr size_t kMaxTokenLength = 256;

// Reads the token from the first line of path (blanks and a CR at its ends
// taken off). false with a message when path is no plain file or cannot be
// read, or the line is shorter than kMinTokenLength, longer than
// kMaxTokenLength or holds a byte that is not printable ASCII (a binary
// file). *warning (when given) receives a warning for a file others may
// read or write, "" otherwise. The messages never hold the token.
bool LoadAccessToken(const std::string& path, std::string* token, std::string* error,
                     std::string* warning = nullptr);

// The name of the token among the credentials systemd hands a service
// (LoadCredential=), in the folder $CREDENTIALS_DIRECTORY names.
constexpr const char* kTokenCredential = "qv70d-token";

// The token file to read: the one --token-file names, else the service's
// credential when systemd passed one, else "" (no token).
std::string TokenFilePath(const std::string& tokenFileOption);

// Whether the value of an Authorization header is "Bearer " and the token.
// The comparison takes the same time wherever the first difference lies.
bool AuthorizationMatches(std::string_view header, std::string_view token);

// Constant-time equality of two strings (the time depends on the lengths only).
bool SameSecret(std::string_view a, std::string_view b);
