// Runs a test case's body in a process of its own, so that the process-wide
// state of the modules (and the load-time device search) starts afresh.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

// The case fails when the child has a failure, crashes or runs longer than
// seconds. Returns the child's process id (-1 when none could be made).
template <class Body> pid_t RunChildProcess(Body body, unsigned seconds) {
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
