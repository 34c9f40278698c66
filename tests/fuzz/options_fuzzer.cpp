// A hostile command line: the input split at NUL bytes into at most 32
// arguments for the front end's option parser.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "options.h"

// A halftone file named /dev/stdin must not wait for a terminal.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::freopen("/dev/null", "rb", stdin) == nullptr) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"qv70scan"};
    std::string word;
    for (size_t i = 0; i < size && words.size() < 32; ++i) {
        if (data[i] == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    if (words.size() < 32) words.push_back(word);
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);
    FrontendOptions options;
    std::ostringstream out, err;
    const int status =
        ParseOptions(static_cast<int>(words.size()), argv.data(), &options, out, err);
    if (status != -1 && status != 0 && status != 2) __builtin_trap();
    if (status == 2 && err.str().empty()) __builtin_trap(); // a usage error says what is wrong
    if (status == -1) WantsScan(options);
    return 0;
}
