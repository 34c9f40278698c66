// Replaces a test's child process with a program of this build. In a cross
// build whose tests run under an emulator, the emulator runs the program
// too: QV70_TEST_EMULATOR is its command line, words split at spaces.
#pragma once

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

// Returns only when the program could not be started.
inline void ExecBuiltProgram(const char* path, char* const* argv) {
#ifdef QV70_TEST_EMULATOR
    std::vector<std::string> words;
    std::istringstream command(QV70_TEST_EMULATOR);
    for (std::string word; command >> word;)
        words.push_back(word);
    std::vector<char*> all;
    for (std::string& word : words)
        all.push_back(word.data());
    all.push_back(const_cast<char*>(path));
    for (char* const* arg = argv + 1; *arg != nullptr; ++arg)
        all.push_back(*arg);
    all.push_back(nullptr);
    execvp(all[0], all.data());
#else
    execv(path, argv);
#endif
}
