// Output files whatever happens to the scan: a killed scan leaves nothing
// beside the target, a file the user may not write is not replaced, and a
// file that is replaced keeps its permission bits.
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
        execv(QV70SCAN_PATH, argv.data());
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

TEST_F(FrontendTest, AFileTheUserMayNotWriteIsNotReplaced) {
    // As root, the scan runs as nobody in a folder of its own.
    const uid_t nobody = 65534;
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(dir_.c_str(), nobody, nobody), 0);
    }
    std::string path = Path("kept.pgm");
    FILE* old = std::fopen(path.c_str(), "wb");
    std::fputs("old", old);
    std::fclose(old);
    if (root) {
        ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    RunSetup setup;
    setup.userWhenRoot = nobody;
    RunResult run = Run({"-d", "virtual", "-x", "1in", "-y", "1in", "-o", path}, setup);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("qv70scan: cannot write " + path + ": Permission denied"),
              std::string::npos)
        << run.err;
    std::vector<uint8_t> content = ReadWholeFile(path);
    EXPECT_EQ(std::string(content.begin(), content.end()), "old");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    EXPECT_EQ(Files(), std::vector<std::string>{"kept.pgm"});
}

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
