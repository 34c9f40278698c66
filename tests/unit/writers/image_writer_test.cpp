// The image writers: every format and depth reads back with its pixels, its
// size and its resolution; 1-bit black prints black; an image that ends
// early gets its real height in a file and white rows on a pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "image_readback.h"
#include "image_writer.h"
#include "output_file.h"
#include "write_image.h"

namespace {

// Writes known pixel patterns through the image writers and reads the results back. The usual path
// is Pattern, Write, a reader from image_readback.h, then ExpectRows, which compares with the rows
// that went in. Tests that stop part-way or need another sink drive an ImageWriter themselves, in
// the order BeginPage, WriteRows, EndPage, Finish. Files go to a temporary folder made for each
// test and removed after it, so folder listings can show whether a temporary file was left behind.
class ImageWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/qv70scan-writer-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    // A test pattern as the scan delivers it, rows stride bytes apart with
    // padding bytes that must not reach the file.
    static std::vector<uint8_t> Pattern(const ImageDescription& image, int32_t stride) {
        std::vector<uint8_t> rows(static_cast<size_t>(stride) * image.height, 0xEE);
        int32_t rowBytes = ImageRowBytes(image);
        // The value changes by 31 per row and 7 per byte, modulo 256, so a shifted row or a
        // swapped byte shows up. Row 1, byte 2 holds 45.
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t i = 0; i < rowBytes; ++i)
                rows[static_cast<size_t>(y) * stride + i] = static_cast<uint8_t>(y * 31 + i * 7);
        if (image.bitsPerPixel == 1) {
            // Clear the unused low bits of each row's last byte: they carry no pixel.
            int spare = rowBytes * 8 - image.width;
            // A width of 37 takes 5 bytes with 3 spare bits, so the mask is 0xF8. With no spare
            // bits it is 0xFF and changes nothing.
            for (int32_t y = 0; y < image.height; ++y)
                rows[static_cast<size_t>(y) * stride + rowBytes - 1] &=
                    static_cast<uint8_t>(0xFF << spare);
        }
        return rows;
    }

    // Writes rows [0, written) of pattern through a writer into path.
    void Write(OutputFormat format, const ImageDescription& image, const std::vector<uint8_t>& rows,
               int32_t stride, int32_t written, const std::string& path) {
        // An empty string means success. When written is less than image.height, the page ends
        // early.
        EXPECT_EQ(WriteImageFile(format, path, image, rows.data(), stride, written), "");
    }

    // The height is passed separately because a page that ended early has fewer rows than its
    // description says.
    static void ExpectRows(const ReadBack& back, const ImageDescription& image,
                           const std::vector<uint8_t>& rows, int32_t stride, int32_t height) {
        ASSERT_TRUE(back.ok) << back.error;
        EXPECT_EQ(back.width, image.width);
        EXPECT_EQ(back.height, height);
        EXPECT_EQ(back.bits, image.bitsPerPixel);
        int32_t rowBytes = ImageRowBytes(image);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* want = rows.data() + static_cast<size_t>(y) * stride;
            // One-bit rows are compared pixel by pixel, most significant bit first, so the file's
            // unused trailing bits don't matter. Other depths compare rowBytes only and leave out
            // the stride padding.
            if (image.bitsPerPixel == 1) {
                for (int32_t x = 0; x < image.width; ++x)
                    ASSERT_EQ(back.Bit(x, y), (want[x >> 3] >> (7 - (x & 7))) & 1)
                        << "pixel " << x << "," << y;
            } else {
                ASSERT_EQ(std::memcmp(back.Row(y), want, rowBytes), 0) << "row " << y;
            }
        }
    }

    std::string dir_;
};

TEST_F(ImageWriterTest, EveryFormatAndDepthReadsBackWithItsResolution) {
    const OutputFormat formats[] = {kFormatPng, kFormatTiff, kFormatPnm};
    const int32_t depths[] = {1, 8, 24};
    for (OutputFormat format : formats) {
        for (int32_t bits : depths) {
            // 37 pixels end in the middle of a byte at 1 bit, and different resolutions across and
            // down reveal swapped axes.
            ImageDescription image{37, 11, bits, 300, 150, false};
            // Rows are rounded up to 4 bytes: strides of 8, 40 and 112 for 5, 37 and 111 bytes of
            // pixels, so each depth has padding to drop.
            int32_t stride = ((37 * bits + 31) / 32) * 4;
            std::vector<uint8_t> rows = Pattern(image, stride);
            std::string path = dir_ + "/image." + FormatExtension(format);
            Write(format, image, rows, stride, image.height, path);
            ReadBack back = ReadImageFile(path);
            SCOPED_TRACE(std::string(FormatExtension(format)) + " " + std::to_string(bits));
            ExpectRows(back, image, rows, stride, image.height);
            // A PNM header has no field for the resolution.
            if (format != kFormatPnm) {
                // PNG keeps whole pixels per metre: within 0.013 dpi.
                EXPECT_NEAR(back.xDpi, 300.0, 0.02);
                EXPECT_NEAR(back.yDpi, 150.0, 0.02);
            }
        }
    }
}

TEST_F(ImageWriterTest, OneBitBlackIsCodedAsEachFormatWantsIt) {
    // One black pixel (scan bit 1) at the left, the rest white.
    ImageDescription image{8, 1, 1, 100, 100, false};
    // The first byte holds the eight pixels; the other three are stride padding.
    std::vector<uint8_t> row = {0x80, 0, 0, 0};
    Write(kFormatPng, image, row, 4, 1, dir_ + "/bit.png");
    Write(kFormatTiff, image, row, 4, 1, dir_ + "/bit.tiff");
    Write(kFormatPnm, image, row, 4, 1, dir_ + "/bit.pbm");

    // PNG gray: 0 = black, so the byte in the file is 0x7F.
    ReadBack png = ReadPngFile(dir_ + "/bit.png");
    ASSERT_TRUE(png.ok);
    EXPECT_TRUE(png.blackIsZero);
    EXPECT_EQ(png.pixels[0], 0x80); // read back inverts to the scan's coding
    // TIFF: MinIsWhite, the scan's bits unchanged.
    ReadBack tiff = ReadTiffFile(dir_ + "/bit.tiff");
    ASSERT_TRUE(tiff.ok);
    EXPECT_FALSE(tiff.blackIsZero);
    EXPECT_EQ(tiff.pixels[0], 0x80);
    // P4: 1 = black.
    std::vector<uint8_t> pbm = ReadWholeFile(dir_ + "/bit.pbm");
    ASSERT_FALSE(pbm.empty());
    // The raster comes last in a P4 file, and for 8 x 1 pixels it is this single byte.
    EXPECT_EQ(pbm.back(), 0x80);
}

// The last field of the description is true in this test and the pipe test, whose pages end with
// fewer rows than announced.
TEST_F(ImageWriterTest, APageThatEndsEarlyGetsItsRealHeightInAFile) {
    for (OutputFormat format : {kFormatPng, kFormatTiff, kFormatPnm}) {
        for (int32_t bits : {1, 24}) {
            // 1200 rows announced, so the PNM height field has room to shrink.
            ImageDescription image{20, 1200, bits, 200, 200, true};
            int32_t stride = ((20 * bits + 31) / 32) * 4;
            std::vector<uint8_t> rows = Pattern(image, stride);
            std::string path = dir_ + "/short." + FormatExtension(format);
            // 977 has one digit fewer than 1200, so the number in the PNM header gets shorter and
            // not just different.
            Write(format, image, rows, stride, 977, path);
            SCOPED_TRACE(std::string(FormatExtension(format)) + " " + std::to_string(bits));
            ExpectRows(ReadImageFile(path), image, rows, stride, 977);
            // The cut copy is as readable as any other output file.
            struct stat info;
            ASSERT_EQ(stat(path.c_str(), &info), 0);
            // umask can't be read without setting it, so it is set to 0 and put back at once. With
            // a mask of 022 the expected mode is 0644.
            mode_t mask = umask(0);
            umask(mask);
            EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
        }
    }
    // Nothing but the final file is left in the folder.
    std::string listing;
    // The -A option also lists dot files, so a hidden temporary would be seen. Both depths write
    // to the same name, which leaves three files from six passes.
    FILE* ls = popen(("ls -A " + dir_).c_str(), "r");
    char line[256];
    while (std::fgets(line, sizeof line, ls))
        listing += line;
    pclose(ls);
    EXPECT_EQ(listing, "short.png\nshort.pnm\nshort.tiff\n");
}

TEST_F(ImageWriterTest, APageThatEndsEarlyOnAPipeIsCompletedInWhite) {
    ImageDescription image{16, 6, 8, 100, 100, true};
    std::vector<uint8_t> rows = Pattern(image, 16);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<uint8_t> received;
    // A pipe holds a limited amount, so a thread drains it while the writer runs. The buffer is
    // looked at only after join, when the thread no longer touches it.
    std::thread reader([&] {
        uint8_t buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
            received.insert(received.end(), buffer, buffer + n);
    });
    std::string error;
    {
        std::unique_ptr<ImageWriter> writer =
            CreateImageWriter(kFormatPnm, FdSink(fds[1]), {}, &error);
        ASSERT_TRUE(writer && writer->BeginPage(image, &error)) << error;
        // Four of the six rows are delivered. Nothing on a pipe can be rewritten, so the announced
        // height stands and ending the page has to supply rows 4 and 5.
        ASSERT_TRUE(writer->WriteRows(rows.data(), 4, 16, &error));
        ASSERT_TRUE(writer->EndPage(&error) && writer->Finish(&error)) << error;
    }
    // Closing the write end makes read return 0 and lets the reader finish; join would wait for
    // ever without it.
    close(fds[1]);
    reader.join();
    ReadBack back = ReadPnmData(received);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.height, 6);
    // Row 3 is the last one delivered, row 5 the last one filled in.
    EXPECT_EQ(std::memcmp(back.Row(3), rows.data() + 3 * 16, 16), 0);
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(back.Row(5)[x], 255);
}

TEST_F(ImageWriterTest, AFailedImageLeavesTheOldFileAlone) {
    std::string path = dir_ + "/kept.png";
    FILE* old = std::fopen(path.c_str(), "wb");
    std::fputs("previous", old);
    std::fclose(old);
    OutputFile file;
    std::string error;
    // Opening the output must leave the existing file as it is; its content is checked after the
    // discard.
    ASSERT_TRUE(OpenOutputFile(path, &file, &error));
    ImageDescription image{10, 10, 8, 100, 100, false};
    {
        std::unique_ptr<ImageWriter> writer =
            CreateImageWriter(kFormatPng, FdSink(file.fd), {}, &error);
        ASSERT_TRUE(writer && writer->BeginPage(image, &error));
        std::vector<uint8_t> row(12, 0);
        // The writer is destroyed after one of ten rows, without EndPage or Finish, like a scan
        // that breaks off. The inner block makes sure this happens before the file is discarded.
        ASSERT_TRUE(writer->WriteRows(row.data(), 1, 12, &error));
    }
    DiscardOutputFile(&file);
    std::vector<uint8_t> content = ReadWholeFile(path);
    EXPECT_EQ(std::string(content.begin(), content.end()), "previous");
    FILE* ls = popen(("ls -A " + dir_).c_str(), "r");
    char line[256] = {};
    std::fgets(line, sizeof line, ls);
    pclose(ls);
    EXPECT_STREQ(line, "kept.png\n"); // no temporary left behind
}

TEST_F(ImageWriterTest, ASymbolicLinkIsWrittenThroughNotReplaced) {
    ImageDescription image{8, 4, 8, 100, 100, false};
    std::vector<uint8_t> rows = Pattern(image, 8);
    ASSERT_EQ(mkdir((dir_ + "/pages").c_str(), 0755), 0);
    std::FILE* old = std::fopen((dir_ + "/pages/kept.pnm").c_str(), "wb");
    std::fputs("old", old);
    std::fclose(old);
    // One link to a file that is there, one (relative) to a file still to come.
    ASSERT_EQ(symlink((dir_ + "/pages/kept.pnm").c_str(), (dir_ + "/latest.pnm").c_str()), 0);
    // A relative target counts from the folder of the link, not from the working directory, so the
    // writer has to resolve it against dir_.
    ASSERT_EQ(symlink("pages/new.pnm", (dir_ + "/next.pnm").c_str()), 0);
    for (const char* link : {"latest.pnm", "next.pnm"}) {
        SCOPED_TRACE(link);
        std::string path = dir_ + "/" + link;
        Write(kFormatPnm, image, rows, 8, 4, path);
        struct stat info;
        // lstat describes the link itself, where stat would follow it. A plain file renamed over
        // the link would fail the next check.
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        // Reading through the link shows that the pixels reached its target.
        ExpectRows(ReadImageFile(path), image, rows, 8, 4);
    }
    std::string listing;
    FILE* ls = popen(("ls -A " + dir_ + "/pages").c_str(), "r");
    char line[256];
    while (std::fgets(line, sizeof line, ls))
        listing += line;
    pclose(ls);
    // The old target was reused, the missing one was created, and no temporary is left beside
    // them.
    EXPECT_EQ(listing, "kept.pnm\nnew.pnm\n");
}

TEST_F(ImageWriterTest, AFullDiskIsNamedInTheMessage) {
    for (OutputFormat format : {kFormatPng, kFormatTiff, kFormatPnm, kFormatJpeg}) {
        SCOPED_TRACE(FormatExtension(format));
        OutputFile file;
        std::string error;
        // /dev/full opens normally, but writes to it fail with ENOSPC. The output must go to the
        // device itself for this to show.
        ASSERT_TRUE(OpenOutputFile("/dev/full", &file, &error)) << error;
        // Noise, so that the compressed image is far larger than any buffer.
        ImageDescription image{1000, 200, 24, 100, 100, false};
        std::vector<uint8_t> rows(3000u * 200u);
        uint32_t seed = 1;
        for (uint8_t& byte : rows) {
            // Unsigned arithmetic wraps as the generator needs, and the fixed seed gives the same
            // noise on every run. The top byte is used because the low bits of such a generator
            // repeat quickly.
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<uint8_t>(seed >> 24);
        }
        std::unique_ptr<ImageWriter> writer =
            CreateImageWriter(format, FdSink(file.fd), {}, &error);
        // Buffering decides which step first meets the full disk, so the test accepts a failure in
        // any of them. The chain stops at the first false, which keeps a later call from replacing
        // the message.
        bool ok = writer && writer->BeginPage(image, &error) &&
                  writer->WriteRows(rows.data(), 200, 3000, &error) && writer->EndPage(&error) &&
                  writer->Finish(&error);
        DiscardOutputFile(&file);
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    }
}

TEST_F(ImageWriterTest, MoreRowsThanAnnouncedAreRefused) {
    OutputFile file;
    std::string error;
    ASSERT_TRUE(OpenOutputFile(dir_ + "/x.pnm", &file, &error));
    ImageDescription image{4, 2, 8, 100, 100, false};
    {
        std::unique_ptr<ImageWriter> writer =
            CreateImageWriter(kFormatPnm, FdSink(file.fd), {}, &error);
        ASSERT_TRUE(writer && writer->BeginPage(image, &error));
        std::vector<uint8_t> rows(3 * 4, 0);
        // Two rows were announced and three are offered in one call, which must fail as a whole.
        EXPECT_FALSE(writer->WriteRows(rows.data(), 3, 4, &error));
    }
    DiscardOutputFile(&file);
}

} // namespace

namespace {

// The compression a TIFF file's first directory names, and its predictor.
std::pair<int, int> TiffScheme(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    // No case expects -1, so a file that can't be opened fails the comparison.
    if (!tiff) return {-1, -1};
    uint16_t scheme = 0, predictor = 1;
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &scheme);
    // The predictor tag belongs to codecs such as LZW and Deflate. For PackBits or no compression
    // the lookup fails, and 1, meaning no prediction, is reported.
    if (TIFFGetField(tiff, TIFFTAG_PREDICTOR, &predictor) != 1) predictor = 1;
    TIFFClose(tiff);
    return {scheme, predictor};
}

} // namespace

TEST_F(ImageWriterTest, EveryCompressionChoiceReadsBackUnchanged) {
    struct Case {
        OutputFormat format;
        int level;
        TiffCompression tiff;
        int bits;
        int scheme;    // TIFF: the compression named in the file
        int predictor; // TIFF: 2 = horizontal
    };
    // By default TIFF packs 1-bit images with PackBits and deeper ones with Deflate and the
    // horizontal predictor. The predictor works on whole samples, so the 1-bit Deflate case
    // expects 1. The PNG rows carry 0 in the last two columns, which are not checked for that
    // format.
    const Case cases[] = {
        {kFormatPng, 0, kTiffDefault, 24, 0, 0},
        {kFormatPng, 1, kTiffDefault, 8, 0, 0},
        {kFormatPng, 9, kTiffDefault, 1, 0, 0},
        {kFormatTiff, 1, kTiffDefault, 24, COMPRESSION_ADOBE_DEFLATE, 2},
        {kFormatTiff, 1, kTiffDefault, 8, COMPRESSION_ADOBE_DEFLATE, 2},
        {kFormatTiff, 1, kTiffDefault, 1, COMPRESSION_PACKBITS, 1},
        {kFormatTiff, 9, kTiffDeflate, 1, COMPRESSION_ADOBE_DEFLATE, 1},
        {kFormatTiff, 1, kTiffLzw, 24, COMPRESSION_LZW, 2},
        {kFormatTiff, 1, kTiffPackBits, 8, COMPRESSION_PACKBITS, 1},
        {kFormatTiff, 1, kTiffUncompressed, 24, COMPRESSION_NONE, 1},
    };
    for (const Case& c : cases) {
        ImageDescription image{37, 11, c.bits, 300, 300, false};
        int32_t stride = ((37 * c.bits + 31) / 32) * 4;
        std::vector<uint8_t> rows = Pattern(image, stride);
        std::string path = dir_ + "/image." + FormatExtension(c.format);
        WriterSettings settings;
        settings.compressionLevel = c.level;
        settings.tiffCompression = c.tiff;
        SCOPED_TRACE(std::string(FormatExtension(c.format)) + " level " + std::to_string(c.level) +
                     " kind " + std::to_string(c.tiff) + " bits " + std::to_string(c.bits));
        // Cases of one format share a file name. Stopping here on an error keeps the file of an
        // earlier case from being read as this one's result.
        ASSERT_EQ(
            WriteImageFile(c.format, path, image, rows.data(), stride, image.height, settings), "");
        ExpectRows(ReadImageFile(path), image, rows, stride, image.height);
        if (c.format == kFormatTiff) {
            EXPECT_EQ(TiffScheme(path), std::make_pair(c.scheme, c.predictor));
        }
    }
}
