// What qv70scan reports without scanning: the device list, the capability
// report, the status queries, the presets and the help.
#include <algorithm>
#include <set>
#include <sstream>

#include "frontend_fixture.h"

namespace {

// Runs the options that report and exit, and compares their output with fixed text for a chosen
// virtual preset. The last test checks documentation instead: it pulls option names and values out
// of the help, the man page and the bash completion with small text helpers and compares them as
// sets. There the program's own output is the reference, so a new option or value has to be added
// to all three places.
TEST_F(FrontendTest, ListDevicesShowsWhatEachCandidateIdentifiesAs) {
    RunResult run = Run({"-d", "virtual", "--virtual-model", "rv95-old", "-L"});
    ASSERT_EQ(run.status, 0) << run.err;
    // rfind with position 0 can match only at the start of the text, so this checks that the
    // output begins with the line.
    EXPECT_EQ(run.out.rfind("Scanner0: vendor \"KORVA\" product \"RV95\" revision \"2.10\", "
                            "supported (model 4)\n",
                            0),
              0u)
        << run.out;
    // The candidates with no device share one line.
    EXPECT_NE(run.out.find("\nScanner1 to Scanner7: no device\n"), std::string::npos) << run.out;
    // Scanner2 lies inside the range printed above and must not get a line of its own as well.
    EXPECT_EQ(run.out.find("Scanner2:"), std::string::npos) << run.out;
}

TEST_F(FrontendTest, ADevicePathBecomesTheFirstCandidate) {
    RunResult run = Run({"-d", "/dev/null", "-L"});
    ASSERT_EQ(run.status, 0) << run.err;
    // /dev/null exists but is no scanner, so only the label with the path is checked, not what
    // follows it.
    EXPECT_EQ(run.out.rfind("Scanner0 (/dev/null): ", 0), 0u) << run.out;
    RunResult missing = Run({"-d", Path("no-such-device"), "-L"});
    EXPECT_EQ(missing.status, 2);
    // The whole of standard error is compared, so any extra line fails the test.
    EXPECT_EQ(missing.err, "qv70scan: bad option: no device " + Path("no-such-device") + "\n");
}

TEST_F(FrontendTest, DeviceInfoReportsModelProductBedAndBothLists) {
    RunResult run = Run({"-d", "virtual", "--virtual-model", "mk4810-plus", "-i"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The bed is given in both units: 8.5 x 25.4 = 215.9 mm and 14 x 25.4 = 355.6 mm.
    EXPECT_EQ(run.out, "model: 2\n"
                       "product: MK4810 PLUS 2.00\n"
                       "bed: 8.500 x 14.000 in (215.9 x 355.6 mm)\n"
                       "resolutions (list A): 50 100 200 300 dpi\n"
                       "resolutions (list B): 50 100 200 300 600 dpi\n");
    RunResult qx = Run({"-d", "virtual", "--device-info"});
    ASSERT_EQ(qx.status, 0) << qx.err;
    EXPECT_NE(qx.out.find("product: QX77P"), std::string::npos) << qx.out;
    // The expected list holds 50 twice, so the report must not merge equal entries.
    EXPECT_NE(qx.out.find("list B): 50 50 100 300 600 1200 dpi"), std::string::npos) << qx.out;
}

TEST_F(FrontendTest, StatusQueriesPrintWhatTheVirtualScannerHolds) {
    struct Case {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{"--feeder-status"}, "feeder: loaded\n"},
        {{"--virtual-pages", "0", "--feeder-status"}, "feeder: empty\n"},
        {{"--button"}, "button: not pressed\n"},
        {{"--virtual-button", "--button"}, "button: pressed\n"},
        {{"--virtual-button", "--reset-button"}, "button: reset\n"},
        {{"--virtual-pages", "2", "--virtual-button", "--feeder-status", "--button",
          "--reset-button"},
         "feeder: loaded\nbutton: pressed\nbutton: reset\n"},
    };
    // The last row asks three things in one run and fixes their order: the button is still
    // reported as pressed because it is read before it is reset.
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-d", "virtual"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult run = Run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
}

TEST_F(FrontendTest, VirtualModelListPrintsEveryPreset) {
    RunResult run = Run({"--virtual-model", "list"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The colon ends the name, so "rv95:" cannot be satisfied by the line for rv95-old.
    for (const char* preset : {"mk4810", "mk4810-plus", "rv4", "rv95", "rv95-old", "rv8", "qx77p"})
        EXPECT_NE(run.out.find(std::string(preset) + ":"), std::string::npos) << preset;
}

TEST_F(FrontendTest, HelpAndVersion) {
    RunResult help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--batch"), std::string::npos);
    EXPECT_NE(help.out.find("--reset-button"), std::string::npos);
    RunResult version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("qv70scan ", 0), 0u) << version.out;
}

// The long options named in text: "--name" (roff writes "\-\-name").
std::set<std::string> LongOptions(const std::string& written) {
    // Only a backslash directly before a hyphen is dropped, so "\-\-mode" and "--mode" give the
    // same name; other backslashes stay.
    std::string text;
    for (size_t i = 0; i < written.size(); ++i)
        if (!(written[i] == '\\' && i + 1 < written.size() && written[i + 1] == '-'))
            text += written[i];
    std::set<std::string> names;
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        // A name ends at the first character that is neither a lower-case letter nor a hyphen, so
        // "--batch=FILE" gives "batch". If the text ends first, the count passed to substr is
        // still large enough to take the rest.
        size_t end = text.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
        std::string name = text.substr(at + 2, end - at - 2);
        if (!name.empty()) names.insert(name);
    }
    return names;
}

// The text between from (its first place at or after start) and the first
// of the ends that follows it; "" when from is not there.
std::string Between(const std::string& text, const std::string& from,
                    const std::vector<std::string>& ends, size_t start = 0) {
    // A start of npos finds nothing, so a failed search by the caller also ends in "".
    size_t at = text.find(from, start);
    if (at == std::string::npos) return "";
    size_t end = std::string::npos;
    // The ends are looked for after from, and the nearest one wins. A missing end yields npos, the
    // largest value, so min ignores it; if none is there, the result runs to the end of the text.
    // The result includes from but not the end.
    for (const std::string& e : ends)
        end = std::min(end, text.find(e, at + from.size()));
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Splits at white space into a set, so comparisons ignore order and repeats.
std::set<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::set<std::string> words;
    for (std::string word; in >> word;)
        words.insert(word);
    return words;
}

// Writes hyphens as the man page source does: "tiff-compression" becomes "tiff\-compression".
std::string Roff(const std::string& text) {
    std::string roff;
    for (char c : text)
        roff += c == '-' ? std::string("\\-") : std::string(1, c);
    return roff;
}

// The man page, --help and the bash completion name the same options, and
// for the options with a list of values the same values: those the program
// takes, as its message for a bad value lists them.
TEST_F(FrontendTest, TheManPageTheHelpAndTheCompletionListTheSameOptionsAndValues) {
    RunResult help = Run({"--help"});
    ASSERT_EQ(help.status, 0);
    std::vector<uint8_t> manBytes =
        ReadWholeFile(std::string(QV70_SOURCE_DIR) + "/packaging/man/qv70scan.1");
    std::vector<uint8_t> completionBytes =
        ReadWholeFile(std::string(QV70_SOURCE_DIR) + "/packaging/bash-completion/qv70scan");
    std::string man(manBytes.begin(), manBytes.end());
    std::string completion(completionBytes.begin(), completionBytes.end());

    std::set<std::string> helped = LongOptions(help.out);
    EXPECT_GT(helped.size(), 20u); // the help was read
    // The completion's list of options, and every option the man page names.
    std::string offered = Between(completion, "if [[ $cur == -* ]]", {"fi\n"});
    // If the marker line is not found, offered is empty and the comparison fails, since helped is
    // known to have more than 20 names.
    EXPECT_EQ(LongOptions(offered), helped);
    EXPECT_EQ(LongOptions(man), helped);

    for (const char* option : {"mode", "source", "format", "tiff-compression", "virtual-fault"}) {
        SCOPED_TRACE(option);
        // "?" is a value none of these options takes, so the run stops with the message that lists
        // the valid ones.
        RunResult bad = Run({"-d", "virtual", std::string("--") + option, "?"});
        ASSERT_EQ(bad.status, 2);
        // "... '?' is not a, b or c; ..." lists what the program takes.
        std::string list = Between(bad.err, "is not ", {";"});
        ASSERT_FALSE(list.empty()) << bad.err;
        // For --mode, "is not lineart, halftone, gray or color" becomes separate words, and
        // erasing "is", "not" and "or" leaves the four values.
        std::replace(list.begin(), list.end(), ',', ' ');
        std::set<std::string> values = Words(list);
        values.erase("is");
        values.erase("not");
        values.erase("or");
        ASSERT_GT(values.size(), 1u) << bad.err;

        // The space after the name keeps a longer option that begins the same way from matching,
        // and the newline limits the search to that option's line.
        std::string helpLine = Between(help.out, std::string("  --") + option + " ", {"\n"});
        // The search starts at the OPTIONS section, so a mention earlier in the page is passed
        // over; the entry runs to the next .TP or .SS.
        std::string manEntry = Between(man, "\\-\\-" + Roff(option) + " ", {"\n.TP", "\n.SS"},
                                       man.find(".SH OPTIONS"));
        // Narrows in two steps: first the case branch for the option, up to its return, then the
        // quoted word list after -W.
        std::string completed = Between(completion, std::string("--") + option + ")", {"return"});
        completed = Between(completed, "-W '", {"' "});
        // Between keeps its opening text, so the result starts with "-W '". Blanking the quote
        // separates -W from the first value, and -W is then erased from the set.
        std::replace(completed.begin(), completed.end(), '\'', ' ');
        std::set<std::string> completedWords = Words(completed);
        completedWords.erase("-W");
        // The completion must offer exactly the program's values, while the help and the man page
        // are searched for each value in turn.
        EXPECT_EQ(completedWords, values) << "the completion of --" << option;
        for (const std::string& value : values) {
            EXPECT_NE(helpLine.find(value), std::string::npos) << value << " in --help";
            EXPECT_NE(manEntry.find(Roff(value)), std::string::npos) << value << " in the man page";
        }
    }
}

} // namespace
