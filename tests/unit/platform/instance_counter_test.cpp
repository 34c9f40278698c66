/*
 * Exercises a counter in shared memory that several processes raise and lower, and that drops the
 * share of a process once it is gone. The fixture gives each test its own object, and StartHolders
 * forks children that change the count, report over one pipe and then block on another. While they
 * hold, the parent can read a settled total; EndHolders or a kill then ends them, and the total
 * must fall back to what the living processes hold.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qv70_platform.h"
#include "qv70_platform_testing.h"

namespace {

// A counter of its own per test, so runs in parallel never meet.
class InstanceCounter : public ::testing::Test {
  protected:
    void SetUp() override {
        name = "/qv70_test_count_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        PlatformSetCounterName(name.c_str());
        // Clears an object left under the same name by an earlier run whose process id has come
        // round again.
        PlatformRemoveCounter();
    }
    void TearDown() override {
        // Must come before the name is reset, as removal works on the name currently set.
        PlatformRemoveCounter();
        PlatformSetCounterName(nullptr);
    }

    // Child processes that run body at once and then hold on (alive, with
    // whatever they counted) until released or killed.
    struct Holders {
        // Children not yet waited for; a test that reaps one itself has to take it out.
        std::vector<pid_t> pids;
        int release = -1; // closing it lets every child end
    };
    // True when every child ran body with 0 and now holds.
    template <typename Body> bool StartHolders(int count, Body body, Holders* holders) {
        int ready[2], release[2];
        if (pipe(ready) != 0) return false;
        if (pipe(release) != 0) return false;
        for (int i = 0; i < count; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                close(ready[0]);
                // The child must drop its own copy of the write end, or its read below would never
                // see the pipe close.
                close(release[1]);
                char result = static_cast<char>(body(i));
                if (write(ready[1], &result, 1) != 1) _exit(2);
                char token;
                // Nothing is ever written here: read blocks until the last write end is closed,
                // then returns 0.
                while (read(release[0], &token, 1) > 0) {
                }
                // _exit keeps the child from running the test program's exit handlers and flushing
                // output copied by fork.
                _exit(result);
            }
            if (pid < 0) return false;
            holders->pids.push_back(pid);
        }
        // With the parent's write end closed, a child that dies before reporting shows up as end
        // of file instead of a hang.
        close(ready[1]);
        close(release[0]);
        holders->release = release[1];
        bool ok = true;
        for (int i = 0; i < count; ++i) {
            char result = 1;
            // ok stands last so that a failed child does not stop the remaining results from being
            // read.
            ok = read(ready[0], &result, 1) == 1 && result == 0 && ok;
        }
        close(ready[0]);
        return ok;
    }
    // Lets the children still alive end; true when each ended well or was
    // killed by the test.
    bool EndHolders(Holders* holders) {
        if (holders->release >= 0) close(holders->release);
        bool ok = true;
        for (pid_t pid : holders->pids) {
            int status = 0;
            // Here too ok stands last, so every child is waited for and none stays a zombie.
            ok = waitpid(pid, &status, 0) == pid &&
                 ((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                  (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) &&
                 ok;
        }
        holders->pids.clear();
        return ok;
    }

    std::string name;
};

TEST_F(InstanceCounter, CountsUpAndNeverBelowZero) {
    EXPECT_EQ(PlatformCounterRead(), 0);
    // A decrement at 0 stays at 0, so an unmatched close cannot eat a later open.
    EXPECT_EQ(PlatformCounterDecrement(), 0);
    EXPECT_EQ(PlatformCounterIncrement(), 1);
    EXPECT_EQ(PlatformCounterIncrement(), 2);
    EXPECT_EQ(PlatformCounterRead(), 2);
    EXPECT_EQ(PlatformCounterDecrement(), 1);
    EXPECT_EQ(PlatformCounterDecrement(), 0);
    EXPECT_EQ(PlatformCounterDecrement(), 0);
    EXPECT_EQ(PlatformCounterRead(), 0);
}

TEST_F(InstanceCounter, ConcurrentProcessesLoseNoUpdateAndLeaveWithTheirShare) {
    constexpr int kChildren = 8;
    constexpr int kRounds = 400;
    EXPECT_EQ(PlatformCounterIncrement(), 1);
    // Each child opens and closes in turns, ending one up per round.
    Holders holders;
    ASSERT_TRUE(StartHolders(
        kChildren,
        [](int) {
            // A round is two up and one down, a net of 1, so a child ends with 400 and eight
            // children with 3200 on top of the parent's 1.
            for (int i = 0; i < kRounds; ++i) {
                if (PlatformCounterIncrement() < 1) return 1;
                if (PlatformCounterIncrement() < 1) return 1;
                if (PlatformCounterDecrement() < 0) return 1;
            }
            return 0;
        },
        &holders));
    EXPECT_EQ(PlatformCounterRead(), 1 + kChildren * kRounds);
    ASSERT_TRUE(EndHolders(&holders));
    // The children ended without lowering the count, so their 3200 must go with them.
    EXPECT_EQ(PlatformCounterRead(), 1);
}

TEST_F(InstanceCounter, KilledHoldersNoLongerCount) {
    EXPECT_EQ(PlatformCounterIncrement(), 1);
    Holders holders;
    ASSERT_TRUE(StartHolders(
        3,
        [](int) {
            PlatformCounterIncrement();
            return PlatformCounterIncrement() >= 2 ? 0 : 1;
        },
        &holders));
    // The parent's 1 and 2 for each of three children.
    EXPECT_EQ(PlatformCounterRead(), 7);

    // Dead without a close: their opens go with them, and a later process
    // reuses their slots from a count of 0.
    for (int i : {0, 2}) {
        ASSERT_EQ(kill(holders.pids[i], SIGKILL), 0);
        int status = 0;
        // Waiting makes sure the process is really gone before the count is read.
        ASSERT_EQ(waitpid(holders.pids[i], &status, 0), holders.pids[i]);
    }
    // The higher index goes first, as erasing the front would shift it.
    holders.pids.erase(holders.pids.begin() + 2);
    holders.pids.erase(holders.pids.begin());
    // Two dead children take 4 of the 7 with them.
    EXPECT_EQ(PlatformCounterRead(), 3);
    Holders late;
    ASSERT_TRUE(StartHolders(
        2, [](int) { return PlatformCounterIncrement() >= 4 ? 0 : 1; }, &late));
    EXPECT_EQ(PlatformCounterRead(), 5);

    // The late children must go first: they were forked while the parent held the first group's
    // release pipe and inherited its write end, so that group could not see the pipe close while
    // they live.
    for (pid_t pid : late.pids)
        ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(EndHolders(&late));
    ASSERT_TRUE(EndHolders(&holders));
    EXPECT_EQ(PlatformCounterRead(), 1);
    EXPECT_EQ(PlatformCounterDecrement(), 0);
}

TEST_F(InstanceCounter, ObjectOfForeignSizeOrLooseModeIsRefused) {
    // Each mode comes with its own size, 64 bytes for 0600 and 516 for 0666, so the two objects
    // are refused on different grounds.
    for (mode_t mode : {mode_t(0600), mode_t(0666)}) {
        PlatformRemoveCounter();
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        ASSERT_GE(fd, 0);
        fchmod(fd, mode); // past the umask
        ASSERT_EQ(ftruncate(fd, mode == 0600 ? 64 : 516), 0);
        close(fd);
        // A counted increment returns at least 1, so 0 means the object was refused.
        EXPECT_EQ(PlatformCounterIncrement(), 0) << std::oct << mode;
        EXPECT_EQ(PlatformCounterRead(), 0) << std::oct << mode;
    }
}

TEST_F(InstanceCounter, NameWithoutSlashIsMadeAbsolute) {
    std::string bare = name.substr(1) + "_bare";
    PlatformSetCounterName(bare.c_str());
    EXPECT_EQ(PlatformCounterIncrement(), 1);
    // Opening the name with the slash added proves where the object was created.
    int fd = shm_open(("/" + bare).c_str(), O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    PlatformRemoveCounter();
}

} // namespace
