// The command line as a user meets it: what qv70scan says (and with which
// exit status) for unknown options, missing and bad values, file names
// that name no format or the wrong kind of Netpbm image, the batch options,
// and a search that finds no scanner; and the batches from the glass.
#include <algorithm>
#include <cstring>

#include "frontend_fixture.h"

namespace {

// One row of the table below: a command line and what it must produce. The test puts -d virtual -x
// 1in -y 1in in front of args, so a row gives only what differs, and a row with its own -x passes
// that option twice, its own value last.
struct LineCase {
    // The @ counts only as the first character of an argument; elsewhere it is passed on
    // unchanged.
    std::vector<std::string> args; // "@name" is a file in the test's folder
    int status;
    // Searched for as a substring, so a row may hold only the telling part of the line. An empty
    // string is stricter: standard error must then be empty.
    const char* message; // what standard error holds ("" = nothing)
    // Null is checked too: a refused command line must leave the folder empty, without a half-made
    // file.
    const char* file;    // the file made, or null for none
};

TEST_F(FrontendTest, EachCommandLineGetsItsMessageAndStatus) {
    // Compared with the very end of standard error, newline included. The length test has to come
    // before the subtraction, as a successful run leaves standard error empty and the unsigned
    // difference would wrap.
    const char* hint = "; qv70scan --help lists the options\n";
    const LineCase cases[] = {
        {{"--mod", "color"},
         2,
         "bad option: unknown option '--mod' (did you mean --mode?)",
         nullptr},
        {{"-q"}, 2, "bad option: unknown option '-q'; qv70scan --help", nullptr},
        {{"scan.png"},
         2,
         "unexpected argument 'scan.png' (the output file is given as -o FILE)",
         nullptr},
        {{"--mode"}, 2, "--mode needs a value: lineart, halftone, gray or color", nullptr},
        {{"--brightness", "-o", "@a.png"}, 2, "--brightness needs a value: -127 to 127", nullptr},
        {{"--brightness", "-5", "-o", "@a.png"}, 0, "", "a.png"},
        {{"--source", "glass"}, 2, "--source: 'glass' is not flatbed or adf", nullptr},
        {{"--invert=no"}, 2, "bad option: --invert takes no value; qv70scan --help", nullptr},
        {{"--format", "gif"},
         2,
         "--format: 'gif' is not png, tiff, tif, jpeg, jpg, pdf or pnm",
         nullptr},
        {{"--virtual-fault", "melt"},
         2,
         "'melt' is not not-ready, device-error, no-inquiry, out-of-memory, early-end, "
         "short-read or stall",
         nullptr},
        {{"-y", "3furlong"},
         2,
         "-y: '3furlong' is not a length: millimetres (10 or 10mm), "
         "centimetres (1cm) or inches (1.5in)",
         nullptr},
        {{"-x", "5.08cm", "-o", "@cm.png"}, 0, "", "cm.png"},
        {{"--area", "all"}, 2, "--area: 'all' is not auto", nullptr},
        // (every case has -x and -y)
        {{"--area", "auto"},
         2,
         "--area auto finds the area itself; it cannot go with -l, -t, -x or -y",
         nullptr},
        {{"--area", "auto", "--source", "adf"},
         2,
         "--area auto finds the document on the glass; it cannot go with the feeder",
         nullptr},
        {{"-o", "@a.gif"},
         2,
         "a.gif: .gif is no format qv70scan writes; name the file .png, .tiff, .tif, .jpg, "
         ".jpeg, .pdf, .pnm, .pbm, .pgm or .ppm, or give --format png, tiff, jpeg, pdf or pnm",
         nullptr},
        {{"-o", "@a.gif", "--format", "png"}, 0, "", "a.gif"},
        {{"-o", "@a.pbm"},
         2,
         "a.pbm: a .pbm file holds lineart and halftone images, and the default --mode gray "
         "scans a gray image; name it .pgm (or .pnm), or give --mode lineart or halftone",
         nullptr},
        {{"--mode", "color", "-o", "@a.pgm"},
         2,
         "a.pgm: a .pgm file holds gray images, and --mode color scans a colour image; name it "
         ".ppm (or .pnm), or give --mode gray",
         nullptr},
        {{"--mode", "halftone", "-o", "@a.pbm"}, 0, "", "a.pbm"},
        {{"--mode", "color", "-o", "@a.pnm"}, 0, "", "a.pnm"},
        {{"--batch-prompt"}, 2, "bad option: --batch-prompt needs --batch\n", nullptr},
        {{"--batch", "--source", "flatbed"},
         2,
         "a batch from the glass needs --batch-prompt (or --batch-count N to scan the glass N "
         "times)",
         nullptr},
        {{"--batch", "--batch-prompt", "--source", "adf"},
         2,
         "it cannot go with --source adf",
         nullptr},
        {{"--batch", "--batch-start", "2", "-o", "@all.pdf"},
         2,
         "--batch-start numbers the files of --batch=PATTERN",
         nullptr},
        {{"--virtual-fault", "no-inquiry", "-o", "@a.png"},
         1,
         "qv70scan: no scanner found; searched the virtual scanner alone (-d virtual); "
         "--virtual-fault no-inquiry",
         nullptr},
    };
    // The rows share one folder and run in order, so each has to leave it empty for the next.
    for (const LineCase& c : cases) {
        std::vector<std::string> args = {"-d", "virtual", "-x", "1in", "-y", "1in"};
        std::string shown;
        for (const std::string& a : c.args) {
            // For example @a.png becomes the full path of a.png in the test's folder, while --mode
            // passes through as it is.
            args.push_back(a[0] == '@' ? Path(a.substr(1)) : a);
            shown += a + " ";
        }
        // The checks in this loop do not stop the test, so several rows can fail in one run; the
        // trace tells which row a failure belongs to, with the @ names as the table writes them.
        SCOPED_TRACE(shown);
        RunResult run = Run(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.message[0] == '\0') {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            // rfind with position 0 matches only at the start, so this asks for the program's name
            // as a prefix, not just somewhere in the text.
            EXPECT_EQ(run.err.rfind("qv70scan: ", 0), 0u) << run.err;
            // Exactly one newline: the refusal and its hint, if it has one, share a single line.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
        // Bad options and bad values carry the help's hint, other refusals not.
        bool hinted =
            run.err.size() > std::strlen(hint) &&
            run.err.compare(run.err.size() - std::strlen(hint), std::string::npos, hint) == 0;
        // Whether a hint is due is read from the row's expected message, not from the output.
        // "'glass' is not flatbed or adf" calls for one; "--batch-prompt needs --batch" and ".gif
        // is no format" contain none of these phrases and must end without it. A new row's wording
        // therefore also decides this check.
        bool ownValue = std::string(c.message).find("is not") != std::string::npos ||
                        std::string(c.message).find("unknown option") != std::string::npos ||
                        std::string(c.message).find("needs a value") != std::string::npos ||
                        std::string(c.message).find("takes no value") != std::string::npos ||
                        std::string(c.message).find("unexpected") != std::string::npos;
        // An equality, so a hint where none belongs fails just as a missing one does.
        EXPECT_EQ(hinted, ownValue && c.status == 2) << run.err;
        std::vector<std::string> expected;
        if (c.file) expected.push_back(c.file);
        // The whole listing is compared, so an extra file fails the row as well as a missing one.
        EXPECT_EQ(Files(), expected);
        std::system(("find " + dir_ + " -maxdepth 1 -type f -delete").c_str());
    }
}

// A device path is the only device opened: the message says so and what to try.
TEST_F(FrontendTest, NoScannerFoundSaysWhereItLookedAndWhatToTry) {
    RunResult run = Run({"-d", "/dev/null", "-o", Path("a.png")});
    EXPECT_EQ(run.status, 1);
    // Anchored at the start of the output; the hints that follow are looked for one by one below,
    // in whatever order they come.
    EXPECT_EQ(run.err.rfind("qv70scan: no scanner found; searched only /dev/null, given with -d; "
                            "try qv70scan -d /dev/null -L to see what answers; ",
                            0),
              0u)
        << run.err;
    for (const char* hint : {"group scanner", "60-qv70.rules", "-d virtual"})
        EXPECT_NE(run.err.find(hint), std::string::npos) << hint;
    RunResult list = Run({"-d", "/dev/null", "-L"});
    // Listing succeeds even when nothing answers, whereas the scan above ends with status 1 for
    // the same device.
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "Scanner0 (/dev/null): a device that does not answer INQUIRY\n"
                        "Scanner1 to Scanner7: no device (searched only /dev/null, given with -d)\n"
                        "hint: the scanner must be switched on and connected, and you need read "
                        "and write access to its device: join the group scanner, which the udev "
                        "rule 60-qv70.rules gives that access (log in again after joining); -d "
                        "virtual scans with the virtual scanner\n");
}

// The first page is scanned without waiting and a prompt follows each page unless the count is
// reached. Two Enters thus give three pages and three prompts, the last one meeting the end of
// input; with a count of 2 there is one prompt, between the pages.
TEST_F(FrontendTest, ABatchFromTheGlassWaitsForEnterBetweenPages) {
    struct Case {
        std::vector<std::string> args;
        // Each newline stands for one press of Enter.
        std::string input;
        std::vector<std::string> files;
        int prompts;
    } cases[] = {
        // Two lines: two more pages, numbered from 3; the end of input ends the batch.
        {{"--batch=@p%d.png", "--batch-prompt", "--batch-start", "3"},
         "\n\n",
         {"p3.png", "p4.png", "p5.png"},
         3},
        // The count ends it before the input does.
        {{"--batch=@p%d.pgm", "--batch-prompt", "--batch-count", "2"},
         "\n\n\n",
         {"p1.pgm", "p2.pgm"},
         1},
        {{"--batch", "--batch-prompt", "-o", "@all.pdf"}, "\n", {"all.pdf"}, 2},
        // The glass N times without waiting, and the feeder's count.
        {{"--batch=@g%d.png", "--source", "flatbed", "--batch-count", "2"},
         "",
         {"g1.png", "g2.png"},
         0},
        {{"--batch=@f%d.png", "--virtual-pages", "5", "--batch-count", "2"},
         "",
         {"f1.png", "f2.png"},
         0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-d", "virtual", "-x", "1in", "-y", "1in"};
        for (const std::string& a : c.args) {
            size_t at = a.find('@');
            // Here the @ may stand inside an argument: in --batch=@p%d.png it is at index 8, so
            // --batch= is kept and only p%d.png is turned into a path.
            args.push_back(at == std::string::npos ? a : a.substr(0, at) + Path(a.substr(at + 1)));
        }
        // The six common arguments take indexes 0 to 5, so index 6 is the row's first own
        // argument. Changing the common ones moves it.
        SCOPED_TRACE(args[6]);
        RunSetup setup;
        setup.stdinText = c.input;
        RunResult run = Run(args, setup);
        // Input that runs out at a prompt is a normal end of the batch, not an error.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Files(), c.files);
        size_t prompts = 0;
        // Counts every occurrence of the prompt's text, resuming one character after each match
        // until find returns npos.
        for (size_t at = run.err.find("on the glass and press Enter"); at != std::string::npos;
             at = run.err.find("on the glass and press Enter", at + 1))
            ++prompts;
        EXPECT_EQ(prompts, static_cast<size_t>(c.prompts)) << run.err;
        // Without this the pages of one row would appear in the next row's listing.
        std::system(("find " + dir_ + " -maxdepth 1 -type f -delete").c_str());
    }
}

} // namespace
