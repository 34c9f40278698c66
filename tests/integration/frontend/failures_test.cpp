// Every failure class of qv70scan: one line on standard error in the
// user's words, exit status 1 for a failed scan and 2 for a usage error,
// and no output file left behind.
#include "frontend_fixture.h"

namespace {

// Runs qv70scan with injected faults and bad options and checks the exit status, the text on
// standard error and what is left in the output file or scratch folder. A table of FailureCase
// rows drives the first test, whose loop adds the arguments the rows share, so a row holds only
// what makes its run fail. The later tests start from a file that already has content, or from a
// standard output that cannot take the image.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message; // the start of the line after "qv70scan: "
};

TEST_F(FrontendTest, EachFailureClassGivesItsMessageAndStatus) {
    const FailureCase cases[] = {
        {"no scanner", {"-d", "virtual", "--virtual-fault", "no-inquiry"}, 1, "no scanner found"},
        {"not ready", {"-d", "virtual", "--virtual-fault", "not-ready"}, 1, "scanner not ready"},
        {"device error",
         {"-d", "virtual", "--virtual-fault", "device-error"},
         1,
         "device error while starting the scan (status 0x"},
        {"out of memory",
         {"-d", "virtual", "--virtual-fault", "out-of-memory"},
         1,
         "out of memory"},
        {"empty feeder",
         {"-d", "virtual", "--virtual-pages", "0", "--source", "adf"},
         1,
         "the document feeder is empty"},
        {"bad option",
         {"-d", "virtual", "--mode", "sepia"},
         2,
         "bad option: --mode: 'sepia' is not lineart, halftone, gray or color"},
        {"too fine along the page",
         {"-d", "virtual", "--virtual-model", "mk4810-plus", "--y-resolution", "1200"},
         2,
         "bad option: the scanner scans at most 600 dpi along the page"},
        {"off the bed", {"-d", "virtual", "-x", "300mm"}, 2, "bad option: the scan area does not"},
        {"bad document",
         {"-d", "virtual", "--virtual-document", "/nonexistent.png"},
         2,
         "bad option: cannot use /nonexistent.png"},
        {"unknown model",
         {"-d", "virtual", "--virtual-model", "xx"},
         2,
         "bad option: unknown virtual"},
    };
    // A row passes only if the status, the message, the count of messages and the empty folder all
    // hold. SCOPED_TRACE puts the row's name into the report of a failed check.
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-x", "1in", "-y", "1in", "-o", Path("out.png")});
        // The six arguments just added are -x 1in -y 1in -o and the path, so the range from end -
        // 6 to end - 4 is the -x pair. Without this the row would give -x twice, 300mm and then
        // 1in, and its own width might not be the one tested.
        if (std::string(c.name) == "off the bed") args.erase(args.end() - 6, args.end() - 4);
        RunResult run = Run(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        std::string expected = std::string("qv70scan: ") + c.message;
        // The text may stand anywhere in standard error, and c.message need only be the start of
        // the line, so the varying rest, such as the status after "0x", is not compared.
        EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
        // The front end's own verdict is one line.
        size_t lines = 0;
        for (size_t at = run.err.find("qv70scan: "); at != std::string::npos;
             at = run.err.find("qv70scan: ", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << run.err;
        // Files().front() would be undefined on an empty list, but gtest evaluates the streamed
        // part only when the check has failed, and then there is at least one name.
        EXPECT_TRUE(Files().empty()) << Files().front();
    }
}

TEST_F(FrontendTest, AFailedScanKeepsTheFileThatWasThere) {
    std::string path = Path("kept.png");
    FILE* old = std::fopen(path.c_str(), "wb");
    std::fputs("old", old);
    std::fclose(old);
    RunResult run = Run({"-d", "virtual", "--virtual-fault", "device-error", "-o", path});
    EXPECT_EQ(run.status, 1);
    std::vector<uint8_t> content = ReadWholeFile(path);
    EXPECT_EQ(std::string(content.begin(), content.end()), "old");
    // Files() lists hidden names too, so a leftover temporary file beside kept.png would also fail
    // this.
    EXPECT_EQ(Files(), std::vector<std::string>{"kept.png"});
}

TEST_F(FrontendTest, AFailedScanIntoARedirectedFileLeavesWhatWasThereBefore) {
    // The glass document ends after 100 lines: a device error mid-image.
    for (bool appends : {false, true}) {
        SCOPED_TRACE(appends ? ">>" : ">");
        RunSetup redirect;
        redirect.stdoutFile = Path("redirected.pnm");
        redirect.stdoutAppends = appends;
        FILE* old = std::fopen(redirect.stdoutFile.c_str(), "wb");
        std::fputs("earlier\n", old);
        std::fclose(old);
        RunResult run =
            Run({"-d", "virtual", "--virtual-fault", "early-end", "--resolution", "300"}, redirect);
        EXPECT_EQ(run.status, 1) << run.err;
        std::vector<uint8_t> content = ReadWholeFile(redirect.stdoutFile);
        // Rows put out before the error must be gone in both cases: ">>" keeps just the earlier
        // line, while ">" has already dropped that line and ends empty.
        EXPECT_EQ(std::string(content.begin(), content.end()), appends ? "earlier\n" : "");
    }
}

TEST_F(FrontendTest, ABinaryImageIsNotSentToATerminal) {
    RunSetup terminal;
    terminal.stdoutOnTerminal = true;
    // There is no -o here, so the image would go to standard output, which is the terminal.
    RunResult run = Run({"-d", "virtual", "-x", "1in", "-y", "1in"}, terminal);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("qv70scan: bad option: the image is binary and standard output is a "
                           "terminal"),
              std::string::npos)
        << run.err;
    // Listings still go to the terminal.
    RunResult listing = Run({"-d", "virtual", "-L"}, terminal);
    EXPECT_EQ(listing.status, 0) << listing.err;
}

TEST_F(FrontendTest, TiffNeedsAFileNotAPipe) {
    RunResult run = Run({"-d", "virtual", "--format", "tiff", "-x", "1in", "-y", "1in"});
    // Status 2 marks this as a usage error, not a failed scan.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("TIFF cannot be written to a pipe"), std::string::npos) << run.err;
}

} // namespace
