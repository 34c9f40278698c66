// The access token: reading the token file and matching Authorization headers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "http/access_token.h"

namespace {

// Writes content byte for byte and returns the path. Binary mode keeps "\r\n" as it stands, and an
// existing file of that name is replaced, so a table of cases can reuse one name.
std::string WriteFile(const std::string& name, const std::string& content) {
    std::string path = testing::TempDir() + "/" + name;
    // The stream is a temporary: it is closed at the end of this statement, so the content is on
    // file before the path is handed out.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

TEST(AccessToken, ReadsTheFirstLineWithoutItsBlanks) {
    std::string token, error;
    ASSERT_TRUE(
        LoadAccessToken(WriteFile("t1", "  0123456789abcdefXYZ \r\nsecond line\n"), &token, &error))
        << error;
    // Both leading spaces, the trailing space and the carriage return are gone; 19 characters
    // remain, above the minimum of 16.
    EXPECT_EQ(token, "0123456789abcdefXYZ");
}

TEST(AccessToken, RefusesFilesThatHoldNoUsableToken) {
    struct Case {
        const char* content;
        const char* message;
    } cases[] = {
        {"", "shorter than 16"},
        {"short-token\n", "shorter than 16"},
        {"\n0123456789abcdef\n", "shorter than 16"}, // only the first line counts
    };
    for (const Case& c : cases) {
        // The token starts with a known value to show that a refused file leaves the caller's
        // string alone.
        std::string token = "unchanged", error;
        EXPECT_FALSE(LoadAccessToken(WriteFile("t2", c.content), &token, &error)) << c.content;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(token, "unchanged");
    }
    std::string token, error;
    // There is no line end in these 100000 characters, so the first line is the whole file. The
    // message must name the problem without quoting what was read, as a wrong path may lead to
    // some other private file.
    EXPECT_FALSE(LoadAccessToken(WriteFile("t3", std::string(100000, 'k')), &token, &error));
    EXPECT_NE(error.find("longer than a token"), std::string::npos) << error;
    EXPECT_EQ(error.find("kkkk"), std::string::npos) << "the message repeats the file";
    EXPECT_FALSE(LoadAccessToken(testing::TempDir() + "/no-such-token", &token, &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    // A folder is said to be one, and a binary first line is no token.
    EXPECT_FALSE(LoadAccessToken(testing::TempDir(), &token, &error));
    EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
    // A device can be opened and read like a file, but it is refused for its type and not for
    // being empty.
    EXPECT_FALSE(LoadAccessToken("/dev/null", &token, &error));
    EXPECT_NE(error.find("not a plain file"), std::string::npos) << error;
    // The three hold a control character, a two-byte UTF-8 letter and the start of a PNG. The
    // PNG's first line is only four characters before its carriage return, yet the expected
    // message is the one about printing, so that check has to come before the length check.
    for (const char* binary : {"0123456789abcdef\x01xyz\n", "0123456789abcdef\xc3\xa9\n",
                               "\x89PNG\r\n\x1a\n0123456789abcdef\n"}) {
        EXPECT_FALSE(LoadAccessToken(WriteFile("t4", binary), &token, &error)) << binary;
        EXPECT_NE(error.find("not printable"), std::string::npos) << error;
    }
}

TEST(AccessToken, WarnsOfAFileOthersMayRead) {
    std::string path = WriteFile("t5", "0123456789abcdefXYZ\n");
    // The warning starts as "unset" so that the first load must actively clear it.
    std::string token, error, warning = "unset";
    // The modes are set explicitly because the mode of a newly created file depends on the
    // process's umask.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(LoadAccessToken(path, &token, &error, &warning)) << error;
    EXPECT_EQ(warning, "");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    // A readable file still loads; the warning is advice beside a successful result, and it must
    // not contain the token.
    ASSERT_TRUE(LoadAccessToken(path, &token, &error, &warning)) << error;
    EXPECT_NE(warning.find("other users"), std::string::npos) << warning;
    EXPECT_EQ(warning.find(token), std::string::npos);
}

TEST(AccessToken, MatchesOnlyABearerHeaderWithTheWholeToken) {
    const std::string token = "0123456789abcdef";
    // The scheme name is compared without regard to case, the token with it. Exactly one space
    // separates them: a second space counts as part of the token and fails the match.
    struct Case {
        const char* header;
        bool matches;
    } cases[] = {
        {"Bearer 0123456789abcdef", true},
        {"bearer 0123456789abcdef", true},
        {"Bearer 0123456789abcde", false},   // a prefix
        {"Bearer 0123456789abcdefg", false}, // longer
        {"Bearer 0123456789abcdeF", false},
        {"0123456789abcdef", false},
        {"Basic 0123456789abcdef", false},
        {"Bearer  0123456789abcdef", false},
        {"", false},
        {"Bearer ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AuthorizationMatches(c.header, token), c.matches) << "'" << c.header << "'";
    // Both sides are empty here, so comparing them alone would report a match; an empty token
    // needs its own refusal.
    EXPECT_FALSE(AuthorizationMatches("Bearer ", "")) << "no token configured matches nothing";
    // The lengths are given because a plain literal would end at the zero byte. A comparison that
    // stopped there would also call "a\0b" and "a\0c" equal.
    EXPECT_TRUE(SameSecret(std::string("a\0b", 3), std::string("a\0b", 3)));
    EXPECT_FALSE(SameSecret(std::string("a\0b", 3), std::string("a\0c", 3)));
    EXPECT_FALSE(SameSecret("abc", std::string("abc\0", 4)));
}

} // namespace

// The service's credential stands in for --token-file, which still wins.
TEST(AccessToken, TakesTheServiceCredentialWhenNoTokenFileIsNamed) {
    std::string dir = testing::TempDir() + "/credentials";
    std::string mkdir = "mkdir -p '" + dir + "'";
    ASSERT_EQ(std::system(mkdir.c_str()), 0);
    // A file left by an earlier run would break the check below that expects no credential.
    std::remove((dir + "/qv70d-token").c_str());

    unsetenv("CREDENTIALS_DIRECTORY");
    EXPECT_EQ(TokenFilePath(""), "");
    setenv("CREDENTIALS_DIRECTORY", dir.c_str(), 1);
    EXPECT_EQ(TokenFilePath(""), ""); // a service given no token
    std::ofstream(dir + "/qv70d-token") << "0123456789abcdefghij\n";
    EXPECT_EQ(TokenFilePath(""), dir + "/qv70d-token");
    // The credential file is still in place, so this shows that a named path takes precedence.
    EXPECT_EQ(TokenFilePath("/etc/qv70/token"), "/etc/qv70/token");
    // The environment is shared by the whole process, so the variable is taken away again for
    // tests that run later.
    unsetenv("CREDENTIALS_DIRECTORY");
}

// The services (one scanner, and one per scanner) hand over the credential
// under the name the server reads, and keep a state directory for its key.
TEST(AccessToken, TheServiceLoadsTheCredentialTheServerReads) {
    for (const char* path : {QV70D_UNIT_FILE, QV70D_TEMPLATE_UNIT_FILE}) {
        std::ifstream unit(path);
        ASSERT_TRUE(unit) << path;
        bool dynamicUser = false, loads = false, state = false;
        std::string credential = std::string("LoadCredential=") + kTokenCredential;
        for (std::string line; std::getline(unit, line);) {
            dynamicUser = dynamicUser || line == "DynamicUser=yes";
            // The line is either the bare name or the name, a colon and a source path. Asking for
            // the colon keeps a longer credential name with the same beginning from counting.
            loads = loads || line == credential || line.rfind(credential + ":", 0) == 0;
            // Only the beginning is compared, so a unit may append something of its own to the
            // directory name.
            state = state || line.rfind("StateDirectory=qv70d", 0) == 0;
        }
        // Reads as "a dynamic user implies a loaded credential"; a unit without DynamicUser=yes
        // passes either way.
        EXPECT_TRUE(!dynamicUser || loads)
            << path << ": a dynamic user cannot read a root-only token file";
        EXPECT_TRUE(state) << path;
    }
}
