// Command-line parsing of qv70scan: lengths, modes, resolutions, the output
// format and batch patterns, and the usage errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "batch_pattern.h"
#include "lengths.h"
#include "options.h"

namespace {

// out is kept apart from err because --help and --version print there, while usage errors go to
// err. A status of -1 means go on, 0 means done, 2 means a usage error.
struct Parsed {
    int status;
    FrontendOptions options;
    std::string out;
    std::string err;
};

// args is a copy, so the program name can be put in front as argv[0] without touching the caller's
// list.
Parsed Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "qv70scan");
    Parsed p;
    std::ostringstream out, err;
    p.status = ParseOptions(static_cast<int>(args.size()), args.data(), &p.options, out, err);
    p.out = out.str();
    p.err = err.str();
    return p;
}

// A bare number is in millimetres; in, mm and cm are the accepted suffixes. Results round to the
// nearest thousandth: 10 mm is 393.7 and gives 394, 297 mm is 11692.9 and gives 11693, and the
// exact half in 0.0005in goes up to 1.
TEST(Lengths, MillimetresAndInchesBecomeThousandths) {
    struct Case {
        const char* text;
        int32_t thousandths;
    } cases[] = {{"25.4", 1000},   {"8.5in", 8500},  {"215.9", 8500},  {"0", 0},
                 {"10mm", 394},    {"0.0005in", 1},  {"1e1in", 10000}, {"297", 11693},
                 {"2.54cm", 1000}, {"29.7cm", 11693}};
    for (const Case& c : cases) {
        // Starts at a value that no case expects, so that "0" passes only if ParseLength stores
        // its result.
        int32_t value = -1;
        EXPECT_TRUE(ParseLength(c.text, &value)) << c.text;
        EXPECT_EQ(value, c.thousandths) << c.text;
    }
}

// Signs, a space before the unit, a decimal comma and a unit without a number are all refused. 1e9
// is well formed, but as millimetres it comes to about 39 thousand million thousandths, far more
// than an int32_t holds.
TEST(Lengths, RefusesWhatIsNoLength) {
    for (const char* text :
         {"", "in", "-1", "+3", "abc", "8.5 in", "8.5km", "cm", "1e9", "nan", "8,5"}) {
        int32_t value = 0;
        EXPECT_FALSE(ParseLength(text, &value)) << text;
    }
}

// Mode 2 is the value that --mode gray gives. With no size asked for, width and height hold
// kToBedEnd instead of a measured length, so code that uses them has to handle that marker.
TEST(Options, DefaultsAreAGray100DpiScanOfTheWholeBedToStdout) {
    Parsed p = Parse({});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.options.scanMode, 2);
    EXPECT_EQ(p.options.xResolution, 100);
    EXPECT_EQ(p.options.yResolution, 100);
    EXPECT_EQ(p.options.width, kToBedEnd);
    EXPECT_EQ(p.options.height, kToBedEnd);
    EXPECT_TRUE(p.options.output.empty());
    EXPECT_EQ(p.options.format, kFormatPnm);
    EXPECT_FALSE(p.options.adf);
    EXPECT_TRUE(WantsScan(p.options));
}

TEST(Options, ModeInAnyCase) {
    struct Case {
        const char* text;
        int32_t mode;
    } cases[] = {{"lineart", 0}, {"HALFTONE", 1}, {"Gray", 2},
                 {"grey", 2},    {"COLOR", 3},    {"colour", 3}};
    for (const Case& c : cases) {
        Parsed p = Parse({"--mode", c.text});
        ASSERT_EQ(p.status, -1) << c.text << ": " << p.err;
        EXPECT_EQ(p.options.scanMode, c.mode) << c.text;
    }
}

// --resolution sets both axes and an axis option then replaces its own. An axis option alone
// leaves the other axis at the default of 100.
TEST(Options, ResolutionOfBothAxesAndOfEachAlone) {
    Parsed both = Parse({"--resolution", "300"});
    EXPECT_EQ(both.options.xResolution, 300);
    EXPECT_EQ(both.options.yResolution, 300);
    Parsed mixed = Parse({"--resolution", "300", "--y-resolution", "600"});
    EXPECT_EQ(mixed.options.xResolution, 300);
    EXPECT_EQ(mixed.options.yResolution, 600);
    Parsed xOnly = Parse({"--x-resolution", "150"});
    EXPECT_EQ(xOnly.options.xResolution, 150);
    EXPECT_EQ(xOnly.options.yResolution, 100);
}

// The units can be mixed within one command, as each option is parsed by itself: 279.4 mm is 11
// inches, so 11000.
TEST(Options, AreaInMillimetresOrInches) {
    Parsed p = Parse({"-l", "25.4", "-t", "1in", "-x", "8.5in", "-y", "279.4"});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.options.left, 1000);
    EXPECT_EQ(p.options.top, 1000);
    EXPECT_EQ(p.options.width, 8500);
    EXPECT_EQ(p.options.height, 11000);
}

// --format wins over the extension, which is why page.gif is accepted once a format is given.
// Extensions match in any case, and a name without one falls back to PNM.
TEST(Options, FormatFromTheOptionElseTheExtensionElsePnm) {
    struct Case {
        std::vector<const char*> args;
        OutputFormat format;
    } cases[] = {
        {{"-o", "page.png"}, kFormatPng},
        {{"-o", "page.TIF"}, kFormatTiff},
        {{"-o", "page.tiff"}, kFormatTiff},
        {{"-o", "page.pgm"}, kFormatPnm},
        {{"-o", "page.jpg"}, kFormatJpeg},
        {{"-o", "a.PDF"}, kFormatPdf},
        {{"-o", "page"}, kFormatPnm},
        {{"-o", "page.png", "--format", "tiff"}, kFormatTiff},
        {{"-o", "page.gif", "--format", "png"}, kFormatPng},
        {{"--format", "PNG"}, kFormatPng},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.args);
        ASSERT_EQ(p.status, -1) << p.err;
        EXPECT_EQ(p.options.format, c.format) << c.args[1];
    }
}

// --batch alone also selects the feeder. Without a pattern, the file names take their extension
// from the format; with one, the format comes from the pattern's extension.
TEST(Options, BatchNamesItsFilesFromThePatternOrTheFormat) {
    Parsed plain = Parse({"--batch"});
    ASSERT_EQ(plain.status, -1) << plain.err;
    EXPECT_TRUE(plain.options.batch);
    EXPECT_TRUE(plain.options.adf);
    EXPECT_EQ(plain.options.batchPattern, "out%d.pnm");

    Parsed formatted = Parse({"--batch", "--format", "png"});
    EXPECT_EQ(formatted.options.batchPattern, "out%d.png");
    EXPECT_EQ(formatted.options.format, kFormatPng);

    Parsed pattern = Parse({"--batch=scan-%03d.tiff"});
    ASSERT_EQ(pattern.status, -1) << pattern.err;
    EXPECT_EQ(pattern.options.format, kFormatTiff);
    // The page number fills the %03d field, padded with zeros to three digits.
    EXPECT_EQ(FormatBatchName(pattern.options.batchPattern, 7), "scan-007.tiff");

    // -o and no pattern: the whole batch into one file of a many-page format.
    Parsed one = Parse({"--batch", "-o", "scans.pdf"});
    ASSERT_EQ(one.status, -1) << one.err;
    EXPECT_TRUE(one.options.batchOneFile);
    EXPECT_EQ(one.options.format, kFormatPdf);
    EXPECT_TRUE(Parse({"--batch", "-o", "scans.tif"}).options.batchOneFile);
}

// The accepted patterns hold one %d, with at most a short width such as 5 or 02. A second
// conversion would read an argument that is not passed, and %s or %n would treat the page number
// as a pointer. Even the harmless %% is refused, so a valid pattern contains exactly one percent
// sign.
TEST(BatchPattern, ExactlyOnePageNumberAndNothingElseForPrintf) {
    std::string error;
    for (const char* good : {"out%d.png", "%d", "p%02d.pnm", "a/b/%5d.tif"})
        EXPECT_TRUE(ValidateBatchPattern(good, &error)) << good;
    for (const char* bad :
         {"out.png", "%d%d", "%s.png", "%d%n", "100%%-%d", "%x", "%123d", "%-3d", "%ld", "%d%"})
        EXPECT_FALSE(ValidateBatchPattern(bad, &error)) << bad;
    EXPECT_EQ(FormatBatchName("out%d.png", 12), "out12.png");
    // A width without a leading zero pads with spaces, two of them here.
    EXPECT_EQ(FormatBatchName("p%3d", 5), "p  5");
}

// Some cases are values just outside a range, such as brightness 128 or 65 threads. Others combine
// options that are each valid alone: --batch with -o x.png asks for many pages in a format that
// holds one, and --batch with the flatbed contradicts the feeder that a batch uses.
TEST(Options, UsageErrorsGiveOneLineAndStatusTwo) {
    std::vector<std::vector<const char*>> cases = {
        {"--mode", "sepia"},
        {"--brightness", "128"},
        {"--contrast", "-128"},
        {"--resolution", "0"},
        {"-x", "8.5km"},
        {"-y", "0"},
        {"--source", "tray"},
        {"--format", "gif"},
        {"--mode", "lineart", "-o", "x.jpg"},
        {"--jpeg-quality", "0"},
        {"--compression", "10"},
        {"--threads", "0"},
        {"--threads", "65"},
        {"--tiff-compression", "jbig"},
        {"--batch=p%d.pdf", "-o", "x.pdf"},
        {"--gamma", "0"},
        {"--halftone-pattern", "2"}, // needs --mode halftone
        {"--mode", "halftone", "--halftone-file", "/nonexistent/pattern"},
        {"--batch", "-o", "x.png"},
        {"--batch=out.png"},
        {"--batch", "--source", "flatbed"},
        {"--virtual-pages", "3"}, // needs -d virtual
        {"--no-such-option"},
        {"-d", "virtual", "--virtual-fault", "melt"},
    };
    for (const auto& args : cases) {
        Parsed p = Parse(args);
        EXPECT_EQ(p.status, 2) << args[0];
        // Finding the prefix at position 0 means the message starts with it.
        EXPECT_EQ(p.err.rfind("qv70scan: bad option: ", 0), 0u) << p.err;
        // Exactly one newline, so the error is one complete line.
        EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
    }
}

// The accepted cases include values that begin with a minus sign, which must not be mistaken for
// another option, and 1e-1, the lower limit of --gamma written with an exponent.
TEST(Options, NumbersAreReadAsNumbersAndTheirErrorsSayWhatIsWanted) {
    struct Case {
        std::vector<const char*> args;
        const char* message; // "" = accepted
    } cases[] = {
        {{"--brightness", "+50"}, ""},
        {{"--brightness", "-127"}, ""},
        {{"--gamma", "2.2"}, ""},
        {{"--gamma", "1e-1"}, ""},
        {{"--resolution", "1.5"}, "--resolution: '1.5' is not a whole number from 1 to 1200"},
        {{"--resolution", "100dpi"}, "--resolution: '100dpi' is not a whole number from 1 to 1200"},
        {{"--resolution", "1201"}, "--resolution: '1201' is not a whole number from 1 to 1200"},
        {{"--brightness", "abc"}, "--brightness: 'abc' is not a whole number from -127 to 127"},
        {{"--virtual-pages", "-1"}, "--virtual-pages: '-1' is not a whole number from 0 to 1000"},
        {{"--gamma", "x"}, "--gamma: 'x' is not a number from 0.1 to 10"},
        {{"--gamma", "11"}, "--gamma: '11' is not a number from 0.1 to 10"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> args = c.args;
        // --virtual-pages is refused without -d virtual, so every case gets it and the number
        // itself is what gets judged. The words go into a copy, which leaves c.args[1] as the
        // value under test.
        args.insert(args.begin(), {"-d", "virtual"});
        Parsed p = Parse(args);
        if (c.message[0] == '\0') {
            EXPECT_EQ(p.status, -1) << c.args[1] << ": " << p.err;
            continue;
        }
        EXPECT_EQ(p.status, 2) << c.args[1];
        // Compares the whole line, so a change to the wording or to a range must be made here too.
        EXPECT_EQ(p.err, std::string("qv70scan: bad option: ") + c.message +
                             "; qv70scan --help lists the options\n");
    }
    // The table checks only that +50 is accepted; this checks the number that is stored.
    EXPECT_EQ(Parse({"--brightness", "+50"}).options.brightness, 50);
}

TEST(Options, HelpListsEveryOptionAndVersionPrintsTheVersion) {
    Parsed help = Parse({"--help"});
    EXPECT_EQ(help.status, 0);
    // The short options carry a trailing space because -l, -t and -x also occur inside
    // --list-devices, --tiff-compression and --x-resolution, which would let a missing entry pass.
    for (const char* option : {"--device",
                               "--virtual-model",
                               "--virtual-document",
                               "--virtual-pages",
                               "--mode",
                               "--resolution",
                               "--x-resolution",
                               "--y-resolution",
                               "-l ",
                               "-t ",
                               "-x ",
                               "-y ",
                               "--source",
                               "--brightness",
                               "--contrast",
                               "--invert",
                               "--gamma",
                               "--halftone-pattern",
                               "--halftone-file",
                               "--output",
                               "--format",
                               "--compression",
                               "--tiff-compression",
                               "--jpeg-fast",
                               "--threads",
                               "--batch",
                               "--progress",
                               "--list-devices",
                               "--device-info",
                               "--feeder-status",
                               "--button",
                               "--reset-button",
                               "--settings-dir",
                               "--help",
                               "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    Parsed version = Parse({"-V"});
    EXPECT_EQ(version.status, 0);
    // Looks only for the program name and a space, so the test need not change with each version.
    EXPECT_NE(version.out.find("qv70scan "), std::string::npos);
}

// The side of the pattern follows from the file's length: 9 bytes make a 3 x 3 pattern.
TEST(Options, HalftoneFileOfNxNBytes) {
    char path[] = "/tmp/qv70scan-halftone-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const uint8_t pattern[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    ASSERT_EQ(write(fd, pattern, sizeof pattern), 9);
    close(fd);
    Parsed p = Parse({"--mode", "halftone", "--halftone-file", path});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.options.halftoneSize, 3);
    // No built-in pattern number is set when the pattern comes from a file.
    EXPECT_EQ(p.options.halftonePattern, 0);
    // The last of the 9 bytes, which shows that the file was read to its end.
    EXPECT_EQ(p.options.halftoneData[8], 90);

    FILE* file = std::fopen(path, "ab");
    std::fputc(1, file); // 10 bytes: no square
    // Closing flushes the buffered byte; until then the file could still look 9 bytes long to
    // Parse.
    std::fclose(file);
    Parsed bad = Parse({"--mode", "halftone", "--halftone-file", path});
    EXPECT_EQ(bad.status, 2);
    unlink(path);
}

} // namespace
