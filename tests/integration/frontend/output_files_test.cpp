// Output files whatever happens to the scan: a killed scan leaves nothing
// beside the target, and a file that is replaced keeps its permission bits.
#include <signal.h>
#include <sys/stat.h>

#include "frontend_fixture.h"

namespace {

// Runs qv70scan with progress lines on standard error and kills it with
// SIGKILL once the first has come, while the image is being written.
bool KillDuringScan(const std::vector<std::string>& args) {
    int err[2];
    if (pipe(err) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(err[1], 2);
        std::vector<char*> argv{const_cast<char*>(QV70SCAN_PATH)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ExecBuiltProgram(QV70SCAN_PATH, argv.data());
        _exit(127);
    }
    close(err[1]);
    std::string seen;
    char buffer[256];
    ssize_t n;
    while (seen.find("scanning: ") == std::string::npos &&
           (n = read(err[0], buffer, sizeof buffer)) > 0)
        seen.append(buffer, static_cast<size_t>(n));
    kill(pid, SIGKILL);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST_F(FrontendTest, AKilledScanLeavesNothingBesideTheTarget) {
    for (const char* name : {"page.png", "page.pdf"}) {
        SCOPED_TRACE(name);
        // 600 dpi colour over the whole bed: seconds of encoding, killed early.
        ASSERT_TRUE(KillDuringScan(
            {"-d", "virtual", "--mode", "color", "--resolution", "600", "-p", "-o", Path(name)}));
        EXPECT_TRUE(Files().empty());
    }
}

// (A file the user may not write is refused: tests/unit/frontend/output_file_test.cpp,
// in a process that can give up root.)

TEST_F(FrontendTest, AReplacedFileKeepsItsPermissions) {
    std::string path = Path("page.png");
    FILE* old = std::fopen(path.c_str(), "wb");
    std::fputs("old", old);
    std::fclose(old);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    RunResult run = Run({"-d", "virtual", "-x", "1in", "-y", "1in", "-o", path});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadPngFile(path).ok);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

} // namespace
