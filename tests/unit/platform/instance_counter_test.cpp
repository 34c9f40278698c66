#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qv70_platform.h"

namespace {

// A counter of its own per test, so runs in parallel never meet.
class InstanceCounter : public ::testing::Test {
  protected:
    void SetUp() override {
        name = "/qv70_test_count_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        PlatformSetCounterName(name.c_str());
        PlatformRemoveCounter();
    }
    void TearDown() override {
        PlatformRemoveCounter();
        PlatformSetCounterName(nullptr);
    }

    // Runs body in each of count child processes at once; true when every
    // child exited with 0.
    template <typename Body> bool InChildren(int count, Body body) {
        std::vector<pid_t> children;
        for (int i = 0; i < count; ++i) {
            pid_t pid = fork();
            if (pid == 0) _exit(body(i));
            if (pid < 0) return false;
            children.push_back(pid);
        }
        bool ok = true;
        for (pid_t pid : children) {
            int status = 0;
            ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                 ok;
        }
        return ok;
    }

    std::string name;
};

TEST_F(InstanceCounter, CountsUpAndNeverBelowZero) {
    EXPECT_EQ(PlatformCounterRead(), 0);
    EXPECT_EQ(PlatformCounterDecrement(), 0);
    EXPECT_EQ(PlatformCounterIncrement(), 1);
    EXPECT_EQ(PlatformCounterIncrement(), 2);
    EXPECT_EQ(PlatformCounterRead(), 2);
    EXPECT_EQ(PlatformCounterDecrement(), 1);
    EXPECT_EQ(PlatformCounterDecrement(), 0);
    EXPECT_EQ(PlatformCounterDecrement(), 0);
    EXPECT_EQ(PlatformCounterRead(), 0);
}

TEST_F(InstanceCounter, ConcurrentProcessesLoseNoUpdate) {
    constexpr int kChildren = 8;
    constexpr int kRounds = 400;
    // Each child opens and closes in turns, ending one up.
    ASSERT_TRUE(InChildren(kChildren, [](int) {
        for (int i = 0; i < kRounds; ++i) {
            if (PlatformCounterIncrement() < 1) return 1;
            if (PlatformCounterIncrement() < 1) return 1;
            if (PlatformCounterDecrement() < 0) return 1;
        }
        return 0;
    }));
    EXPECT_EQ(PlatformCounterRead(), kChildren * kRounds);

    // More closes than opens, all at once: it stops at zero.
    ASSERT_TRUE(InChildren(kChildren, [](int) {
        for (int i = 0; i < 2 * kRounds; ++i) {
            if (PlatformCounterDecrement() < 0) return 1;
        }
        return 0;
    }));
    EXPECT_EQ(PlatformCounterRead(), 0);
}

TEST_F(InstanceCounter, SharedBetweenProcesses) {
    EXPECT_EQ(PlatformCounterIncrement(), 1);
    ASSERT_TRUE(InChildren(1, [](int) { return PlatformCounterIncrement() == 2 ? 0 : 1; }));
    EXPECT_EQ(PlatformCounterRead(), 2);
}

TEST_F(InstanceCounter, ObjectOfForeignSizeOrLooseModeIsRefused) {
    for (mode_t mode : {mode_t(0600), mode_t(0666)}) {
        PlatformRemoveCounter();
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        ASSERT_GE(fd, 0);
        fchmod(fd, mode); // past the umask
        ASSERT_EQ(ftruncate(fd, mode == 0600 ? 64 : 4), 0);
        close(fd);
        EXPECT_EQ(PlatformCounterIncrement(), 0) << std::oct << mode;
        EXPECT_EQ(PlatformCounterRead(), 0) << std::oct << mode;
    }
}

TEST_F(InstanceCounter, NameWithoutSlashIsMadeAbsolute) {
    std::string bare = name.substr(1) + "_bare";
    PlatformSetCounterName(bare.c_str());
    EXPECT_EQ(PlatformCounterIncrement(), 1);
    int fd = shm_open(("/" + bare).c_str(), O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    PlatformRemoveCounter();
}

} // namespace
