/*
 * Checks how integer settings are read from an INI file: which entry is found, how its text
 * becomes a number and when the caller's default is returned. Each test writes the file into the
 * fixture's temporary directory, which SetUp makes the configuration directory, and reads it back
 * mostly through Get. Since the file is read at each call, a test can rewrite it between two reads
 * without any reset.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "test_dir.h"

namespace {

constexpr char kFile[] = "qv70_32.ini";

class Settings : public ::testing::Test {
  protected:
    void SetUp() override { PlatformSetConfigDir(dir.path().c_str()); }
    void TearDown() override { PlatformSetConfigDir(nullptr); }
    // The default of -99 is the value of no entry in the tests, so getting it back means that
    // nothing was parsed.
    int32_t Get(const char* key, int32_t def = -99) {
        return PlatformGetSettingInt("Control", key, def, kFile);
    }
    TestDir dir;
};

TEST_F(Settings, MissingFileSectionOrKeyGivesTheDefault) {
    EXPECT_EQ(Get("DO_SHADING", 1), 1);
    dir.Write(kFile, "[Other]\nDO_SHADING=0\n");
    EXPECT_EQ(Get("DO_SHADING", 1), 1);
    dir.Write(kFile, "[Control]\nDO_DARK=1\n");
    EXPECT_EQ(Get("DO_SHADING", 1), 1);
    EXPECT_EQ(Get("DO_DARK", 0), 1);
}

// Digits are taken until the first other character, so "0x50000" gives 0 from its leading zero.
// Without a digit after the optional sign the default is returned, and numbers out of range stop
// at the nearest limit: 2147483648 becomes INT32_MAX.
TEST_F(Settings, ValuesParseAsSignedDecimalWithTrailingTextIgnored) {
    struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"42", 42},
        {"   17", 17},
        {"\t8", 8},
        {"-7", -7},
        {"+5", 5},
        {"252 levels", 252},
        {"12abc", 12},
        {"0x50000", 0},
        {"abc", -99},
        {"", -99},
        {"-", -99},
        {"- 3", -99},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"99999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
    };
    for (const auto& c : cases) {
        dir.Write(kFile, std::string("[Control]\nMaxTransferLen=") + c.text + "\n");
        EXPECT_EQ(Get("MaxTransferLen"), c.value) << '"' << c.text << '"';
    }
}

TEST_F(Settings, NamesMatchWhateverTheCase) {
    dir.Write(kFile, "[CONTROL]\nshading_TOP=200\n");
    EXPECT_EQ(PlatformGetSettingInt("control", "Shading_top", 255, kFile), 200);
    EXPECT_EQ(PlatformGetSettingInt("Control", "SHADING_TOP", 255, kFile), 200);
}

TEST_F(Settings, FileIsReadAnewAtEveryCall) {
    dir.Write(kFile, "[Control]\nCardTimeLimit=3\n");
    EXPECT_EQ(Get("CardTimeLimit", 0), 3);
    dir.Write(kFile, "[Control]\nCardTimeLimit=9\n");
    EXPECT_EQ(Get("CardTimeLimit", 0), 9);
    std::filesystem::remove(dir.path() + "/" + kFile);
    EXPECT_EQ(Get("CardTimeLimit", 0), 0);
}

TEST_F(Settings, FirstEntryWinsAndBrokenLinesDoNotHideTheRest) {
    dir.Write(kFile, "[Control]\nDO_DARK=1\nthis line is broken\nDO_DARK=2\nBLUEVALUECUT=4\n");
    EXPECT_EQ(Get("DO_DARK", 0), 1);
    EXPECT_EQ(Get("BLUEVALUECUT", 0), 4);
}

TEST_F(Settings, FileNameMustBeBare) {
    // This file exists and holds 1, so the default of 5 shows that the name was refused, not that
    // the file was missing.
    dir.Write("sub/qv70_32.ini", "[Control]\nDO_DARK=1\n");
    for (const char* name : {"sub/qv70_32.ini", "../qv70_32.ini", "..", "", "/etc/passwd"}) {
        EXPECT_EQ(PlatformGetSettingInt("Control", "DO_DARK", 5, name), 5) << name;
    }
    EXPECT_EQ(PlatformGetSettingInt("Control", "DO_DARK", 5, nullptr), 5);
    EXPECT_EQ(PlatformGetSettingInt(nullptr, "DO_DARK", 5, kFile), 5);
    EXPECT_EQ(PlatformGetSettingInt("Control", nullptr, 5, kFile), 5);
}

// Three different values tell the sources apart: 7 from the override, 0 from the environment's
// directory and 1 from the default.
TEST_F(Settings, EnvironmentNamesTheDirectoryWithoutAnOverride) {
    TestDir other;
    other.Write(kFile, "[Control]\nDO_SHADING=0\n");
    dir.Write(kFile, "[Control]\nDO_SHADING=7\n");
    setenv("QV70_CONFIG_DIR", other.path().c_str(), 1);
    EXPECT_EQ(Get("DO_SHADING", 1), 7); // the override wins
    PlatformSetConfigDir(nullptr);
    EXPECT_EQ(Get("DO_SHADING", 1), 0);
    unsetenv("QV70_CONFIG_DIR");
}

} // namespace
