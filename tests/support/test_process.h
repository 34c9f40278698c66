// Small process and file helpers that read the same on POSIX and Windows:
// the process id, environment variables and a private temporary folder.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

inline int TestProcessId() {
#if defined(_WIN32)
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(getpid());
#endif
}

// value null removes the variable.
inline void SetTestEnv(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

// A new empty folder under the system's temporary folder, named after tag,
// the process and a sequence number; "" when none could be made.
inline std::string MakeTestDir(const char* tag) {
    static std::atomic<int> sequence{0};
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return "";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path dir =
            base / (std::string(tag) + "-" + std::to_string(TestProcessId()) + "-" +
                    std::to_string(sequence.fetch_add(1)));
        if (std::filesystem::create_directory(dir, error)) return dir.string();
    }
    return "";
}
