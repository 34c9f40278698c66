// Results folders: the ones of servers that are gone are removed, a
// running server's and everything else are left alone.
#include "page/results_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

TEST(ResultsFolder, FoldersOfServersThatAreGoneAreRemovedOthersKept) {
    char pattern[] = "/tmp/qv70d-unit-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string base = pattern;
    // A server killed mid-scan: its folder with an unfinished file.
    ASSERT_EQ(mkdir((base + "/qv70d-Gone01").c_str(), 0700), 0);
    std::ofstream(base + "/qv70d-Gone01/scan-1.pdf") << "%PDF-1.4 unfinished";
    // A running server's folder, locked.
    ASSERT_EQ(mkdir((base + "/qv70d-Alive1").c_str(), 0700), 0);
    int alive = open((base + "/qv70d-Alive1").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(alive, LOCK_EX), 0);
    // Not ours: other names, and a link to a folder elsewhere.
    ASSERT_EQ(mkdir((base + "/qv70d-other-name").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((base + "/elsewhere").c_str(), 0700), 0);
    std::ofstream(base + "/elsewhere/keep") << "x";
    ASSERT_EQ(symlink((base + "/elsewhere").c_str(), (base + "/qv70d-Link01").c_str()), 0);

    EXPECT_EQ(RemoveOrphanedResultsFolders(base), 1);
    EXPECT_FALSE(Exists(base + "/qv70d-Gone01"));
    EXPECT_TRUE(Exists(base + "/qv70d-Alive1"));
    EXPECT_TRUE(Exists(base + "/qv70d-other-name"));
    EXPECT_TRUE(Exists(base + "/elsewhere/keep"));

    // This process's own folder is locked as long as it runs.
    std::string folder, error;
    ASSERT_TRUE(MakeResultsFolder(base, &folder, &error)) << error;
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(RemoveOrphanedResultsFolders(base), 0);
    EXPECT_TRUE(Exists(folder));
    // Once the running server's lock is gone, its folder goes too.
    close(alive);
    EXPECT_EQ(RemoveOrphanedResultsFolders(base), 1);
    EXPECT_FALSE(Exists(base + "/qv70d-Alive1"));
    std::system(("rm -rf " + base).c_str());
}

} // namespace
