// The format table: the names and file names that pick each format, and a
// table whose rows do not contradict one another.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "output_format.h"

namespace {

TEST(FormatTable, NamesAndFileNamesPickTheirFormat) {
    // Each text goes through both lookups, so a row also shows that a bare name is no file name
    // and the reverse: "png" picks PNG by name but has no extension to pick it by. A leading dot,
    // as in ".png", starts no extension, and neither does a dot in a directory.
    struct Case {
        const char* text;
        OutputFormat byName, byFileName;
    } cases[] = {
        {"png", kFormatPng, kFormatNone},       {"TIF", kFormatTiff, kFormatNone},
        {"Jpg", kFormatJpeg, kFormatNone},      {"pbm", kFormatNone, kFormatNone},
        {"scan.PGM", kFormatNone, kFormatPnm},  {"a.b.jpeg", kFormatNone, kFormatJpeg},
        {".png", kFormatNone, kFormatNone},     {"dir.png/scan", kFormatNone, kFormatNone},
        {"scan.tif", kFormatNone, kFormatTiff}, {"scan.gif", kFormatNone, kFormatNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatFromName(c.text), c.byName) << c.text;
        EXPECT_EQ(FormatFromFileName(c.text), c.byFileName) << c.text;
    }
    // The whole name counts, not what comes before a stray NUL.
    EXPECT_EQ(FormatFromName(std::string_view("png\0x", 5)), kFormatNone);
}

TEST(FormatTable, ANetpbmNameHoldsItsOwnKindOfImageOnly) {
    // Depths are bit flags, joined with OR where an extension holds several; 0 means the file name
    // settles no format.
    const uint8_t any = kDepth1 | kDepth8 | kDepth24;
    struct Case {
        const char* name;
        uint8_t depths;
    } cases[] = {{"a.pbm", kDepth1},
                 {"a.PGM", kDepth8},
                 {"dir.x/a.ppm", kDepth24},
                 {"a.pnm", any},
                 {"a.jpg", kDepth8 | kDepth24},
                 {"a.gif", 0},
                 {"scan", 0},
                 {".ppm", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(FileNameDepths(c.name), c.depths) << c.name;
    EXPECT_EQ(FileNameExtension("dir.png/scan"), "");
    EXPECT_EQ(FileNameExtension("a.b.Gif"), "Gif");
}

TEST(FormatTable, EveryRowIsItsOwnAndSaysWhatItHolds) {
    int count = 0;
    const FormatInfo* formats = FormatTable(&count);
    ASSERT_EQ(count, 5);
    std::set<std::string> names, extensions, apiNames;
    for (int i = 0; i < count; ++i) {
        const FormatInfo& f = formats[i];
        SCOPED_TRACE(f.names[0]);
        // The addresses are compared: FindFormat has to return the row inside the table, not an
        // equal copy.
        EXPECT_EQ(FindFormat(f.format), &f);
        ASSERT_NE(f.mimeType, nullptr);
        for (const char* const* name = f.names; *name; ++name) {
            // insert reports false for a string already in the set, so a name shared by two rows,
            // or repeated in one, fails here.
            EXPECT_TRUE(names.insert(*name).second) << *name;
            EXPECT_EQ(FormatFromName(*name), f.format);
        }
        for (const char* const* extension = f.extensions; *extension; ++extension) {
            EXPECT_TRUE(extensions.insert(*extension).second) << *extension;
            EXPECT_EQ(FormatFromFileName(std::string("scan.") + *extension), f.format);
        }
        // apiName may be null: the table has five rows, but only four API names are expected
        // below.
        if (f.apiName) {
            EXPECT_TRUE(apiNames.insert(f.apiName).second);
        }
        EXPECT_STREQ(FormatExtension(f.format), f.extensions[0]);
    }
    EXPECT_EQ(apiNames, (std::set<std::string>{"pdf", "jpeg", "png", "tiff"}));
    EXPECT_FALSE(FormatTakesDepth(kFormatJpeg, 1));
    EXPECT_TRUE(FormatTakesDepth(kFormatJpeg, 24));
    EXPECT_FALSE(FormatTakesDepth(kFormatPng, 16));
    EXPECT_TRUE(FormatNeedsSeekableFile(kFormatTiff));
    EXPECT_FALSE(FormatNeedsSeekableFile(kFormatPdf));
    EXPECT_TRUE(FormatTakesManyPages(kFormatPdf));
    EXPECT_FALSE(FormatTakesManyPages(kFormatNone));
    EXPECT_STREQ(FormatExtension(kFormatNone), "pnm");
}

} // namespace
