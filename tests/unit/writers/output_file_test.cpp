// Output files and the user's rights: a file the user may not write is
// refused, not replaced through the rename. Run in a child process that,
// when the tests run as root, gives up root first.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "child_process.h"
#include "image_readback.h"
#include "output_file.h"

namespace {

TEST(OutputFile, AFileTheUserMayNotWriteIsRefused) {
    char dir[] = "/tmp/qv70scan-rights-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/kept.pgm";
    FILE* old = std::fopen(path.c_str(), "wb");
    std::fputs("old", old);
    std::fclose(old);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const uid_t nobody = 65534;
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(dir, nobody, nobody), 0);
        ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
    }
    RunChildProcess(
        [&] {
            if (root) {
                ASSERT_EQ(setgroups(0, nullptr), 0);
                ASSERT_EQ(setgid(nobody), 0);
                ASSERT_EQ(setuid(nobody), 0);
            }
            OutputFile file;
            std::string error;
            EXPECT_FALSE(OpenOutputFile(path, &file, &error));
            EXPECT_EQ(error, "cannot write " + path + ": Permission denied");
            EXPECT_EQ(file.fd, -1);
        },
        30);
    std::vector<uint8_t> content = ReadWholeFile(path);
    EXPECT_EQ(std::string(content.begin(), content.end()), "old");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    std::system((std::string("rm -rf ") + dir).c_str());
}

} // namespace
