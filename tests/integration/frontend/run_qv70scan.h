// Runs the built qv70scan as a child process, with standard output and
// standard error on pipes or on a pseudo-terminal, and collects both.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "exec_built_program.h"

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct RunSetup {
    bool stdoutOnTerminal = false;
    bool stderrOnTerminal = false;
    std::string configDir; // QV70_CONFIG_DIR for the child ("" = leave it)
    // Standard output goes to this file instead of a pipe ("" = a pipe),
    // opened as the shell does for > (or for >> with stdoutAppends).
    std::string stdoutFile;
    bool stdoutAppends = false;
    // Standard input: these bytes on a pipe, then its end ("" = /dev/null).
    std::string stdinText;
};

inline RunResult RunQv70scan(const std::vector<std::string>& args, const RunSetup& setup = {}) {
    RunResult result;
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int outChild, errChild;
    auto open = [](bool terminal, int fds[2]) {
        if (terminal) {
            int master, slave;
            if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
            fds[0] = master;
            fds[1] = slave;
            return true;
        }
        return pipe(fds) == 0;
    };
    if (!open(setup.stdoutOnTerminal, outPipe) || !open(setup.stderrOnTerminal, errPipe))
        return result;
    outChild = outPipe[1];
    errChild = errPipe[1];
    int inPipe[2] = {-1, -1};
    if (!setup.stdinText.empty() && pipe(inPipe) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        if (inPipe[0] >= 0) {
            dup2(inPipe[0], 0);
            close(inPipe[0]);
            close(inPipe[1]);
        } else {
            int devnull = ::open("/dev/null", O_RDONLY);
            dup2(devnull, 0);
        }
        dup2(outChild, 1);
        if (!setup.stdoutFile.empty()) {
            int flags = O_WRONLY | O_CREAT | (setup.stdoutAppends ? O_APPEND : O_TRUNC);
            int file = ::open(setup.stdoutFile.c_str(), flags, 0644);
            dup2(file, 1);
            close(file);
        }
        dup2(errChild, 2);
        if (!setup.configDir.empty()) setenv("QV70_CONFIG_DIR", setup.configDir.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(QV70SCAN_PATH));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ExecBuiltProgram(QV70SCAN_PATH, argv.data());
        _exit(127);
    }
    close(outChild);
    close(errChild);
    if (inPipe[0] >= 0) {
        // A few lines: the pipe holds them all. A child that is gone before
        // it read them makes the write fail, not end the test.
        close(inPipe[0]);
        signal(SIGPIPE, SIG_IGN);
        ssize_t written = write(inPipe[1], setup.stdinText.data(), setup.stdinText.size());
        (void)written;
        close(inPipe[1]);
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                // End of a pipe, or EIO once the terminal's child side is closed.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
