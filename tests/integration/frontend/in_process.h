// Runs the front end in-process, inside a gtest death-test child, so each
// run gets a fresh module, command module and virtual scanner whatever runs
// before it in the same test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontend.h"

inline int RunFrontendWith(std::vector<std::string> args, const FrontendHooks& hooks = {}) {
    args.insert(args.begin(), "qv70scan");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return RunFrontend(static_cast<int>(args.size()), argv.data(), hooks);
}

// In the child: a failed check ends it with status 1 and says why.
#define CHILD_CHECK(condition)                                                                     \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition);           \
            std::exit(1);                                                                          \
        }                                                                                          \
    } while (0)
