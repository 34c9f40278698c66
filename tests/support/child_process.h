// Runs a test case's body in a process of its own, so that the process-wide
// state of the modules (and the load-time device search) starts afresh.
// POSIX forks. Windows starts the test program again with a filter for the
// current case and the number of the call; that process skips the calls
// before it, runs the body of its own and ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>
typedef int ChildProcessId;
#else
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
typedef pid_t ChildProcessId;
#endif

#if defined(_WIN32)

namespace child_process_detail {

inline std::string CurrentCaseName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "";
}

// Calls made so far in the current case.
inline int NextCallNumber() {
    static std::string lastCase;
    static int calls = 0;
    const std::string name = CurrentCaseName();
    if (name != lastCase) {
        lastCase = name;
        calls = 0;
    }
    return ++calls;
}

} // namespace child_process_detail

// The case fails when the child has a failure, crashes or runs longer than
// seconds. Returns the child's process id (-1 when none could be made).
template <class Body> ChildProcessId RunChildProcess(Body body, unsigned seconds) {
    const std::string name = child_process_detail::CurrentCaseName();
    const std::string call = name + "#" + std::to_string(child_process_detail::NextCallNumber());
    const char* mine = std::getenv("QV70_CHILD_CALL");
    if (mine != nullptr && mine[0] != '\0') {
        if (call != mine) return -1; // another call's child
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        ExitProcess(::testing::Test::HasFailure() ? 1 : 0);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    char program[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, sizeof program);
    std::string command = std::string("\"") + program + "\" --gtest_filter=" + name;
    SetEnvironmentVariableA("QV70_CHILD_CALL", call.c_str());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL made = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &startup, &process);
    SetEnvironmentVariableA("QV70_CHILD_CALL", nullptr);
    if (!made) {
        ADD_FAILURE() << "the case's process could not be started";
        return -1;
    }
    DWORD code = 1;
    if (WaitForSingleObject(process.hProcess, seconds * 1000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 2);
        ADD_FAILURE() << "the case's process ran longer than " << seconds << " s";
    } else {
        GetExitCodeProcess(process.hProcess, &code);
    }
    const ChildProcessId id = static_cast<ChildProcessId>(process.dwProcessId);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    EXPECT_EQ(code, 0u) << "the case's process failed (exit code " << code << ")";
    return id;
}

#else

// The case fails when the child has a failure, crashes or runs longer than
// seconds. Returns the child's process id (-1 when none could be made).
template <class Body> ChildProcessId RunChildProcess(Body body, unsigned seconds) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return pid;
    }
    if (pid == 0) {
        alarm(seconds);
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the case's process failed (wait status " << status << ")";
    return pid;
}

#endif
