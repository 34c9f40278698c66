// The progress display: a redrawn bar on a terminal, plain lines otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "progress.h"

namespace {

// Feeds the display row counts 0, 7, 14 and so on up to end, then closes it with end itself. For
// end 300 the last update is 294, so a final figure of 300 can only come from EndProgress.
std::string Display(bool bar, int page, int32_t total, int32_t end, bool complete) {
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    ProgressDisplay progress;
    StartProgress(&progress, stream, true, bar, page, total);
    for (int32_t rows = 0; rows <= end; rows += 7)
        UpdateProgress(&progress, rows);
    EndProgress(&progress, end, complete);
    // open_memstream sets text and size on a flush or close, so the stream is closed before either
    // is read. The buffer then belongs to the caller and is freed after the copy.
    std::fclose(stream);
    std::string result(text, size);
    std::free(text);
    return result;
}

TEST(Progress, ABarIsRedrawnInPlaceAndEndsWithANewline) {
    std::string out = Display(true, 0, 300, 300, true);
    // 147 is the 21st step of 7. 147 of 300 is 49%, and 49% of 40 cells is 19.6, drawn as 19
    // filled cells.
    EXPECT_NE(out.find("\rscanning [###################---------------------]  49% 147/300 lines"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[########################################] 100% 300/300 lines\n"),
              std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST(Progress, PlainLinesComeOncePerTenth) {
    std::string out = Display(false, 2, 1000, 1000, true);
    EXPECT_EQ(out.find('\r'), std::string::npos);
    // Eleven lines are 0%, 10% and so on to 100%, although steps of 7 rarely land on a tenth
    // exactly.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 11) << out;
    EXPECT_EQ(out.rfind("page 2: 100% (1000 of 1000 lines)\n"), out.size() - 34) << out;
}

TEST(Progress, AShortPageEndsAtItsOwnLengthAndAnEmptyOneShowsNothing) {
    std::string shortPage = Display(false, 1, 1000, 600, true);
    EXPECT_NE(shortPage.find("page 1: 100% (600 of 600 lines)"), std::string::npos) << shortPage;
    // The one update at row 0 must not draw a bar either, or this would not be empty.
    EXPECT_EQ(Display(true, 3, 1000, 0, true), "");
    std::string stopped = Display(false, 0, 1000, 420, false);
    // With complete false the planned 1000 stays the total; the finished page above was measured
    // against its own 600.
    EXPECT_NE(stopped.find("scanning: 42% (420 of 1000 lines)"), std::string::npos) << stopped;
}

TEST(Progress, DisabledWritesNothing) {
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    ProgressDisplay progress;
    StartProgress(&progress, stream, false, true, 0, 100);
    // The bar is asked for and half the rows are reported, so the silence comes from the enabling
    // flag alone.
    UpdateProgress(&progress, 50);
    EndProgress(&progress, 100, true);
    std::fclose(stream);
    EXPECT_EQ(size, 0u);
    std::free(text);
}

} // namespace
