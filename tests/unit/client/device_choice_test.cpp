// The device choice qv70scan hands to the platform before the modules load,
// read from the raw command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "device_choice.h"

namespace {

std::string Choice(std::vector<const char*> args) {
    args.insert(args.begin(), "qv70scan");
    return DeviceChoiceFromArgs(static_cast<int>(args.size()), args.data());
}

TEST(DeviceChoice, EveryFormOfTheOption) {
    struct Case {
        std::vector<const char*> args;
        const char* choice;
    } cases[] = {
        {{"-o", "x.png"}, ""},
        {{"-d", "virtual", "-i"}, "none"},
        {{"--device", "/dev/sg2"}, "/dev/sg2"},
        {{"--device=/dev/sg3", "-i"}, "/dev/sg3"},
        {{"-d/dev/sg4"}, "/dev/sg4"},
        {{"-d", "/dev/sg1", "-d", "virtual"}, "none"}, // the parser refuses it later
        {{"--", "-d", "virtual"}, ""},                 // not an option after --
        {{"-d"}, ""},                                  // no value: the parser reports it
        {{"--device="}, ""},
        {{"--virtual-document", "doc.png"}, ""},
    };
    for (const Case& c : cases) {
        std::string args;
        for (const char* a : c.args)
            args += std::string(a) + " ";
        EXPECT_EQ(Choice(c.args), c.choice) << args;
    }
}

TEST(DeviceChoice, RelativePathBecomesAbsolute) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir("/dev"), 0);
    std::string choice = Choice({"-d", "null"});
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(choice, "/dev/null");
}

} // namespace
