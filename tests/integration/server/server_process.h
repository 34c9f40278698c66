// Runs qv70d (or any program) as a child process for the server's tests:
// the server on 127.0.0.1 with a free port, its log in a file, stopped with
// SIGTERM at the end.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exec_built_program.h"

struct ServerProcess {
    pid_t pid = -1;
    int port = 0;
    std::string logPath;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for pid for at most seconds; the wait status, or -1 when it did not
// end in time (it is killed then).
inline int WaitFor(pid_t pid, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// Starts program with args, standard error (and output) into logPath,
// environment additions as NAME=VALUE.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& logPath,
                   const std::vector<std::string>& environment = {}) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    FILE* log = std::fopen(logPath.c_str(), "w");
    if (log) {
        dup2(fileno(log), STDERR_FILENO);
        dup2(fileno(log), STDOUT_FILENO);
    }
    for (const std::string& entry : environment)
        putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ExecBuiltProgram(argv[0], argv.data());
    _exit(127);
}

// Runs a program to its end; its exit status, or -1 when it crashed or
// ran past seconds.
inline int RunProgram(const std::vector<std::string>& args, const std::string& logPath, int seconds,
                      const std::vector<std::string>& environment = {}) {
    pid_t pid = Spawn(args, logPath, environment);
    int status = WaitFor(pid, seconds);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts qv70d with args (after which --listen 127.0.0.1:0, or the address
// listen names with port 0, and --no-dns-sd are added) and waits until it
// serves, environment additions as NAME=VALUE. false when it did not come up.
inline bool StartServer(const std::vector<std::string>& args, ServerProcess* server,
                        bool dnsSd = false, const std::string& listen = "127.0.0.1",
                        const std::vector<std::string>& environment = {}) {
    char pattern[] = "/tmp/qv70d-log-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) return false;
    close(fd);
    server->logPath = pattern;
    std::vector<std::string> all{QV70D_PATH};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--listen");
    all.push_back(listen + ":0");
    if (!dnsSd) all.push_back("--no-dns-sd");
    server->pid = Spawn(all, server->logPath, environment);
    for (int i = 0; i < 500; ++i) {
        std::string log = ReadFile(server->logPath);
        std::string serving = "on http://" + listen + ":";
        size_t at = log.find(serving);
        if (at != std::string::npos) {
            server->port = std::atoi(log.c_str() + at + serving.size());
            return server->port > 0;
        }
        int status = 0;
        if (waitpid(server->pid, &status, WNOHANG) == server->pid) {
            server->pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Stops the server with SIGTERM; its exit status, or -1 when it crashed or
// did not stop within 10 s.
inline int StopServer(ServerProcess* server) {
    if (server->pid <= 0) return -1;
    kill(server->pid, SIGTERM);
    int status = WaitFor(server->pid, 10);
    server->pid = -1;
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Resident memory of a process in kB (VmRSS), 0 when unknown.
inline long ResidentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// A fresh folder under /tmp.
inline std::string TempFolder() {
    char pattern[] = "/tmp/qv70d-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? made : "/tmp";
}

// A file holding body, for the readers that take a path; removed with its folder.
struct BodyFile {
    explicit BodyFile(const std::string& body, const std::string& name) {
        folder = TempFolder();
        path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << body;
    }
    ~BodyFile() {
        if (folder != "/tmp") std::system(("rm -rf " + folder).c_str());
    }
    std::string folder, path;
};

// A PNM file's pixels: type 5 or 6, size and the samples after the header.
struct Pnm {
    int type = 0, width = 0, height = 0;
    std::string samples;
};

inline bool ReadPnm(const std::string& path, Pnm* pnm) {
    std::string data = ReadFile(path);
    size_t at = 0;
    auto token = [&]() {
        for (;;) {
            while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at])))
                ++at;
            if (at < data.size() && data[at] == '#') {
                while (at < data.size() && data[at] != '\n')
                    ++at;
                continue;
            }
            break;
        }
        size_t start = at;
        while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at])))
            ++at;
        return data.substr(start, at - start);
    };
    std::string magic = token();
    if (magic != "P5" && magic != "P6") return false;
    pnm->type = magic[1] - '0';
    pnm->width = std::atoi(token().c_str());
    pnm->height = std::atoi(token().c_str());
    if (token() != "255") return false;
    pnm->samples = data.substr(at + 1);
    return pnm->samples.size() ==
           static_cast<size_t>(pnm->width) * pnm->height * (pnm->type == 6 ? 3 : 1);
}
