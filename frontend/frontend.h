// qv70scan: the command-line front end of the scan module.
#pragma once

// Exit statuses of qv70scan.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1; // the scan or a query failed
constexpr int kExitUsage = 2;   // bad option, bad option value, unusable output
// An interrupted scan exits with 128 + the signal number (130 for SIGINT).

// What a caller of RunFrontend may have run during a scan.
struct FrontendHooks {
    // After every chunk of image rows has been written; null = nothing.
    // Tests use it to interrupt a scan at a known point.
    void (*afterChunk)() = nullptr;
};

// Runs the front end with a command line; returns the exit status. main()
// is nothing but this, so tests can run the front end in-process.
int RunFrontend(int argc, char** argv, const FrontendHooks& hooks = {});
