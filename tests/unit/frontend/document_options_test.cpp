// qv70scan's options for documents: --ocr, --skip-blank with and without
// its threshold, --auto-rotate, and --virtual-document for each feeder page.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "options.h"

namespace {

// A status of -1 means the options were accepted and the program may go on; 2 is a usage error,
// explained in err.
struct Parsed {
    int status;
    FrontendOptions options;
    std::string err;
};

// Takes args by value because it puts the program name in front, where argv[0] belongs. Messages
// go to string streams, so a test can inspect them.
Parsed Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "qv70scan");
    Parsed p;
    std::ostringstream out, err;
    p.status = ParseOptions(static_cast<int>(args.size()), args.data(), &p.options, out, err);
    p.err = err.str();
    return p;
}

TEST(DocumentOptions, TheirValuesAndDefaults) {
    Parsed plain = Parse({"-o", "a.pdf"});
    ASSERT_EQ(plain.status, -1) << plain.err;
    EXPECT_TRUE(plain.options.ocrLanguages.empty());
    EXPECT_FALSE(plain.options.skipBlank);
    EXPECT_FALSE(plain.options.autoRotate);

    Parsed all =
        Parse({"--batch", "-o", "a.pdf", "--ocr", "eng+deu", "--skip-blank", "--auto-rotate"});
    ASSERT_EQ(all.status, -1) << all.err;
    EXPECT_EQ(all.options.ocrLanguages, "eng+deu");
    EXPECT_TRUE(all.options.skipBlank);
    // The threshold used when --skip-blank comes without a value.
    EXPECT_DOUBLE_EQ(all.options.blankThreshold, 0.05);
    EXPECT_TRUE(all.options.autoRotate);

    Parsed threshold = Parse({"--batch=p%d.png", "--skip-blank=0.5"});
    ASSERT_EQ(threshold.status, -1) << threshold.err;
    EXPECT_TRUE(threshold.options.skipBlank);
    EXPECT_DOUBLE_EQ(threshold.options.blankThreshold, 0.5);

    Parsed pages =
        Parse({"-d", "virtual", "--virtual-document", "a.png", "--virtual-document", "b.png"});
    ASSERT_EQ(pages.status, -1) << pages.err;
    // The single field keeps the first document, while the list keeps both in the order given.
    EXPECT_EQ(pages.options.virtualDocument, "a.png");
    EXPECT_EQ(pages.options.virtualDocuments, (std::vector<std::string>{"a.png", "b.png"}));
}

TEST(DocumentOptions, UsageErrors) {
    // message is only a part of the expected text. The second --ocr case has no -o at all, so it
    // falls back to a format that is not PDF and is refused like the PNG.
    struct Case {
        std::vector<const char*> args;
        const char* message;
    } cases[] = {
        {{"--ocr", "eng", "-o", "a.png"}, "--ocr puts its text into a PDF"},
        {{"--ocr", "eng"}, "--ocr puts its text into a PDF"},
        {{"--skip-blank", "-o", "a.pdf"}, "--skip-blank leaves blank pages out of a feeder batch"},
        {{"--batch", "-o", "a.pdf", "--skip-blank=200"}, "--skip-blank"},
        {{"--batch", "-o", "a.pdf", "--skip-blank=x"}, "--skip-blank"},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.args);
        // The first argument names the failing case.
        EXPECT_EQ(p.status, 2) << c.args[0];
        EXPECT_NE(p.err.find(c.message), std::string::npos) << p.err;
    }
}

} // namespace
