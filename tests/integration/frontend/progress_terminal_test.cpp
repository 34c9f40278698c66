// -p: a bar redrawn in place when standard error is a terminal, plain lines
// when it is not.
#include "frontend_fixture.h"

namespace {

// Runs the same 100 dpi scan with -p twice, once with standard error on a terminal and once
// without, and tells the two forms of progress apart by the carriage return that redraws the bar.
TEST_F(FrontendTest, ProgressDrawsABarOnATerminal) {
    RunSetup terminal;
    terminal.stderrOnTerminal = true;
    RunResult run =
        Run({"-d", "virtual", "-p", "--resolution", "100", "-o", Path("bar.png")}, terminal);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("\rscanning ["), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("[########################################] 100% 1170/1170 lines"),
              std::string::npos)
        << run.err;
}

TEST_F(FrontendTest, ProgressWritesPlainLinesElsewhere) {
    RunResult run = Run({"-d", "virtual", "-p", "--resolution", "100", "-o", Path("lines.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("scanning: 100% (1170 of 1170 lines)\n"), std::string::npos) << run.err;
    size_t lines = static_cast<size_t>(std::count(run.err.begin(), run.err.end(), '\n'));
    // Progress must come more than once, yet far less often than once for each of the 1170 scan
    // lines.
    EXPECT_GE(lines, 2u);
    EXPECT_LE(lines, 11u);
}

} // namespace
