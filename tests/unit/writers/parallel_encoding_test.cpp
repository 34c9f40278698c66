// Compression on several threads and the JPEG tables made for the image:
// the files do not depend on the number of threads, PNG stays within 2 % of
// what libpng alone writes, and a JPEG with fitted tables decodes to the
// pixels of the one with the standard tables.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "block_pipeline.h"
#include "image_readback.h"
#include "image_writer.h"
#include "jpeg_huffman.h"
#include "write_image.h"

namespace {

// Gives each test its own directory and the steps the tests share: Page makes the rows, Write
// turns them into a file, ExpectPixels reads that file back against the same rows, and Bytes
// fetches it raw for comparing two files.
class ParallelEncodingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/qv70-parallel-XXXXXX";
        // mkdtemp writes the final name over the X's, so dir has to be a writable array and is
        // copied only afterwards.
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // A scan-like page: gradients with sensor noise of a few levels, which
    // deflate cannot reduce to nothing; packed rows.
    static std::vector<uint8_t> Page(const ImageDescription& image) {
        int32_t rowBytes = ImageRowBytes(image);
        std::vector<uint8_t> rows(static_cast<size_t>(rowBytes) * image.height);
        // The fixed seed makes Page return the same rows for the same image, which the byte
        // comparisons between runs rely on.
        uint32_t seed = 7;
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t i = 0; i < rowBytes; ++i) {
                seed = seed * 1103515245u + 12345u;
                // The top three bits give noise from 0 to 7. The first step from seed 7 yields
                // 3429651764, whose top bits are 6, so a gray or colour page starts with 6 and a
                // 1-bit page with 0xF0 | 6 = 0xF6. Larger sums wrap modulo 256.
                int noise = static_cast<int>(seed >> 29);
                rows[static_cast<size_t>(y) * rowBytes + i] =
                    image.bitsPerPixel == 1
                        ? static_cast<uint8_t>(((i + y / 8) % 5 == 0 ? 0xF0 : 0x00) | noise)
                        : static_cast<uint8_t>(i * 3 / 7 + y / 3 + noise);
            }
        return rows;
    }

    static std::string Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Returns the path so that a call can be nested in a reader. A negative written means all rows
    // of the image; a smaller count ends the page early. The check is an EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    std::string Write(OutputFormat format, const std::string& name, const ImageDescription& image,
                      const std::vector<uint8_t>& rows, const WriterSettings& settings,
                      int32_t written = -1) {
        std::string path = Path(name);
        int32_t rowBytes = ImageRowBytes(image);
        EXPECT_EQ(WriteImageFile(format, path, image, rows.data(), rowBytes,
                                 written < 0 ? image.height : written, settings),
                  "");
        return path;
    }

    // The rows may hold more than height rows, as for a page ended early: only the first height
    // rows are compared. A failed ASSERT leaves just this helper, and the calling test goes on.
    static void ExpectPixels(const std::string& path, const ImageDescription& image,
                             const std::vector<uint8_t>& rows, int32_t height) {
        ReadBack back = ReadImageFile(path);
        ASSERT_TRUE(back.ok) << back.error;
        EXPECT_EQ(back.width, image.width);
        EXPECT_EQ(back.height, height);
        EXPECT_NEAR(back.xDpi, image.xDpi, 0.01);
        // The size has to match before std::equal runs, since that call takes its length from the
        // pixels read back and would otherwise read past rows or accept a short image.
        ASSERT_EQ(back.pixels.size(), static_cast<size_t>(ImageRowBytes(image)) * height);
        EXPECT_TRUE(std::equal(back.pixels.begin(), back.pixels.end(), rows.begin()));
    }

    std::string dir_;
};

// The page through libpng alone, as the writer compressed it before it took
// threads: Up filter, zlib at level, runs only at level 1.
size_t LibpngSize(const std::string& path, const ImageDescription& image,
                  const std::vector<uint8_t>& rows, int level) {
    FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here. The 0 returned then makes the caller's size
    // limit 0 as well, so its comparison fails instead of passing unnoticed.
    if (setjmp(png_jmpbuf(png))) return 0;
    png_init_io(png, file);
    png_set_compression_level(png, level);
    if (level == 1) png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    // The bit depth is fixed at 8, so this measures gray and colour pages only; the caller leaves
    // out its 1-bit case.
    png_set_IHDR(png, info, image.width, image.height, 8,
                 image.bitsPerPixel == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    int32_t rowBytes = ImageRowBytes(image);
    for (int32_t y = 0; y < image.height; ++y)
        png_write_row(png, rows.data() + static_cast<size_t>(y) * rowBytes);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // After png_write_end the file position is the full size, with bytes still in the stdio buffer
    // counted.
    long size = std::ftell(file);
    std::fclose(file);
    return static_cast<size_t>(size);
}

TEST_F(ParallelEncodingTest, PngAndTiffBytesDoNotDependOnTheThreads) {
    struct Case {
        OutputFormat format;
        int bits;
        int width, height; // several 512 KiB PNG blocks, many TIFF strips
        int level;
    };
    // Even the smallest PNG here, 8000 x 600 at 1 bit, has 1000 x 600 = 600,000 bytes of rows,
    // more than one block of 524,288, so the joins between blocks are exercised too.
    const Case cases[] = {
        {kFormatPng, 24, 1200, 400, 1}, {kFormatPng, 24, 700, 500, 6},
        {kFormatPng, 8, 2000, 700, 0},  {kFormatPng, 1, 8000, 600, 1},
        {kFormatTiff, 24, 900, 300, 1}, {kFormatTiff, 8, 1500, 400, 9},
    };
    for (const Case& c : cases) {
        ImageDescription image{c.width, c.height, c.bits, 300, 300, false};
        std::vector<uint8_t> rows = Page(image);
        SCOPED_TRACE(std::string(FormatExtension(c.format)) + " bits " + std::to_string(c.bits) +
                     " level " + std::to_string(c.level));
        std::string one;
        for (int threads : {1, 2, 4}) {
            WriterSettings settings;
            settings.compressionLevel = c.level;
            settings.threads = threads;
            // Indexed by the number of threads: only entries 1, 2 and 4 are used, and the empty
            // ones fill the gaps.
            const char* names[] = {"", "t1", "t2", "", "t4"};
            std::string path = Write(c.format, names[threads], image, rows, settings);
            ExpectPixels(path, image, rows, image.height);
            if (threads == 1)
                one = Bytes(path);
            else
                EXPECT_TRUE(Bytes(path) == one) << threads << " threads";
        }
        if (c.format == kFormatPng && c.bits != 1 && c.level > 0) {
            // The fiftieth added below is the 2 %: if libpng alone writes 500,000 bytes, up to
            // 510,000 pass. Only the single-thread file is measured, as the others were just
            // compared with it.
            size_t alone = LibpngSize(Path("libpng.png"), image, rows, c.level);
            EXPECT_LE(one.size(), alone + alone / 50) << "libpng alone: " << alone;
        }
    }
}

TEST_F(ParallelEncodingTest, ThreadedPagesEndEarlyAndFollowEachOther) {
    // A TIFF of two pages, the second ending early, and a PNG that ends
    // early: their real heights, with every block of rows in its place.
    ImageDescription image{1000, 400, 24, 200, 200, true};
    std::vector<uint8_t> rows = Page(image);
    WriterSettings settings;
    settings.threads = 4;
    std::string path = Path("two.tiff");
    OutputFile file;
    std::string error;
    ASSERT_TRUE(OpenOutputFile(path, &file, &error)) << error;
    auto writer = CreateImageWriter(kFormatTiff, FdSink(file.fd), settings, &error);
    // The chain stops at the first step that fails, which leaves that step's message in error.
    // Finish comes before the commit, so the file is complete when it is put in place. The stride
    // 3000 is 1000 pixels of 3 bytes.
    ASSERT_TRUE(writer && writer->BeginPage(image, &error) &&
                writer->WriteRows(rows.data(), image.height, 3000, &error) &&
                writer->EndPage(&error) && writer->BeginPage(image, &error) &&
                writer->WriteRows(rows.data(), 333, 3000, &error) && writer->EndPage(&error) &&
                writer->Finish(&error) && CommitOutputFile(&file, &error))
        << error;
    ExpectPixels(path, image, rows, image.height);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    // Directories count from 0, so 1 is the second page; the check above covered the first.
    ASSERT_TRUE(tiff && TIFFSetDirectory(tiff, 1));
    // TIFFGetField takes untyped arguments, so the variable must have exactly the tag's type, 32
    // bits unsigned.
    uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFClose(tiff);
    EXPECT_EQ(height, 333u);
    ExpectPixels(Write(kFormatPng, "short.png", image, rows, settings, 301), image, rows, 301);
}

TEST_F(ParallelEncodingTest, FittedJpegTablesKeepThePixelsInASmallerFile) {
    struct Case {
        int bits, width, height, quality;
        bool noise;
    };
    // The sizes include a single pixel and edges that are no multiple of 8, such as 17 x 9, where
    // the coder has to fill up partial blocks.
    const Case cases[] = {
        {24, 1, 1, 85, false},    {8, 1, 1, 85, false},      {24, 17, 9, 85, true},
        {8, 333, 77, 10, true},   {24, 333, 77, 100, true},  {24, 640, 480, 85, true},
        {8, 640, 481, 95, false}, {24, 1000, 16, 50, false},
    };
    for (const Case& c : cases) {
        ImageDescription image{c.width, c.height, c.bits, 300, 150, false};
        std::vector<uint8_t> rows = Page(image);
        if (!c.noise)
            for (size_t i = 0; i < rows.size(); ++i)
                rows[i] = static_cast<uint8_t>(i % 251);
        SCOPED_TRACE(std::to_string(c.bits) + " bits " + std::to_string(c.width) + "x" +
                     std::to_string(c.height) + " quality " + std::to_string(c.quality));
        WriterSettings fitted, standard;
        // Both settings share the quality, so the tables are the one difference between the two
        // files.
        fitted.jpegQuality = standard.jpegQuality = c.quality;
        standard.jpegOptimize = false;
        ReadBack a = ReadImageFile(Write(kFormatJpeg, "fitted.jpg", image, rows, fitted));
        ReadBack b = ReadImageFile(Write(kFormatJpeg, "standard.jpg", image, rows, standard));
        ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
        EXPECT_EQ(a.width, c.width);
        EXPECT_EQ(a.height, c.height);
        EXPECT_EQ(a.xDpi, 300);
        EXPECT_EQ(a.yDpi, 150);
        // Huffman coding loses nothing: other tables change the length of the codes, not the
        // coefficients, so the pixels must be equal and not merely close.
        EXPECT_TRUE(a.pixels == b.pixels);
        size_t small = Bytes(Path("fitted.jpg")).size(), large = Bytes(Path("standard.jpg")).size();
        // In tiny images the headers and tables outweigh the coded data, so the gain is required
        // only from 10,000 pixels up: 333 x 77 = 25,641 counts, 17 x 9 = 153 does not.
        if (c.width * c.height >= 10000) {
            EXPECT_LT(small, large * 95 / 100);
        }
    }
}

// Collects what a writer sends, as a server's stream would.
struct Collected {
    std::string bytes;
    // The sink keeps a pointer to this object, which therefore must stay in place until the writer
    // is done.
    ImageSink Sink() {
        return ImageSink{-1, this, [](void* context, const uint8_t* data, size_t size) {
                             static_cast<Collected*>(context)->bytes.append(
                                 reinterpret_cast<const char*>(data), size);
                             return true;
                         }};
    }
};

// Writes one whole JPEG into sink and returns "" on success, otherwise the writer's message, or
// "failed" if it left none.
std::string JpegTo(ImageSink sink, const ImageDescription& image, const std::vector<uint8_t>& rows,
                   bool fitted) {
    WriterSettings settings;
    settings.jpegOptimize = fitted;
    std::string error;
    auto writer = CreateImageWriter(kFormatJpeg, sink, settings, &error);
    if (!(writer && writer->BeginPage(image, &error) &&
          writer->WriteRows(rows.data(), image.height, ImageRowBytes(image), &error) &&
          writer->EndPage(&error) && writer->Finish(&error)))
        return error.empty() ? "failed" : error;
    return "";
}

TEST_F(ParallelEncodingTest, AJpegWhoseTemporaryFileFillsUpGoesOnWithTheStandardTables) {
    // Files may not grow past 30 KB: the temporary file stops there, the
    // image streaming to a callback does not.
    ImageDescription image{900, 600, 24, 300, 300, false};
    std::vector<uint8_t> rows = Page(image);
    Collected standard, limited;
    ASSERT_EQ(JpegTo(standard.Sink(), image, rows, false), "");
    // More than twice the limit set below, so a temporary copy of the image cannot fit under it.
    ASSERT_GT(standard.bytes.size(), 60000u);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Only the soft limit is lowered: an unprivileged process may raise that again up to the hard
    // one, but could not undo a lower hard limit.
    small.rlim_cur = 30000;
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with an error that the writer can handle.
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the limit is restored; an ASSERT here could return
    // early and leave the limit on for later tests.
    std::string result = JpegTo(limited.Sink(), image, rows, true);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(result, "");
    // Equal bytes also show that nothing from the fitted attempt reached the callback before the
    // writer turned to the standard tables.
    EXPECT_TRUE(limited.bytes == standard.bytes);
}

TEST(FittedJpegTables, TheRecoderLeavesAloneWhatItDoesNotKnow) {
    // A JPEG with the standard tables, then the kinds it refuses untouched.
    auto compress = [](bool progressive, int restarts) {
        std::vector<uint8_t> rows(64 * 48 * 3);
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = static_cast<uint8_t>(i * 7 % 256);
        jpeg_compress_struct info;
        jpeg_error_mgr error;
        // The error handler has to be in place before jpeg_create_compress, which may already
        // report through it.
        info.err = jpeg_std_error(&error);
        jpeg_create_compress(&info);
        unsigned char* data = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&info, &data, &size);
        info.image_width = 64;
        info.image_height = 48;
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        // The defaults depend on the input colour space, so that is set first; the progressive
        // script and the restart interval come after, or the defaults would overwrite them.
        jpeg_set_defaults(&info);
        if (progressive) jpeg_simple_progression(&info);
        info.restart_interval = static_cast<unsigned>(restarts);
        jpeg_start_compress(&info, TRUE);
        for (int y = 0; y < 48; ++y) {
            JSAMPROW row = rows.data() + y * 64 * 3;
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        // data and size are final only after jpeg_finish_compress. The buffer comes from malloc
        // and belongs to the caller, so it is copied and then freed.
        std::string bytes(reinterpret_cast<char*>(data), size);
        std::free(data);
        return bytes;
    };
    std::string plain = compress(false, 0);
    std::string cut = plain.substr(0, plain.size() / 2);
    std::string garbled = plain;
    // The loop stops short of the last two bytes, the end marker, and 0xFE starts no marker: the
    // file keeps its structure and only the coded data is wrong.
    for (size_t i = plain.size() / 2; i < plain.size() - 2; ++i)
        garbled[i] = static_cast<char>(0xFE); // codes no table holds
    struct Case {
        const char* name;
        std::string bytes;
        RecodeResult result;
    };
    const Case cases[] = {
        {"plain", plain, RecodeResult::kDone},
        {"progressive", compress(true, 0), RecodeResult::kNotHandled},
        {"restarts", compress(false, 2), RecodeResult::kNotHandled},
        {"cut in its data", cut, RecodeResult::kNotHandled},
        {"garbled data", garbled, RecodeResult::kNotHandled},
        {"no JPEG", std::string("P5 1 1 255\n\x80", 12), RecodeResult::kNotHandled},
        {"empty", std::string(), RecodeResult::kNotHandled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FILE* in = std::tmpfile();
        ASSERT_NE(in, nullptr);
        // This leaves the file position at the end, so the recoder has to go back to the start by
        // itself.
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), in);
        std::string out;
        ImageSink sink{-1, &out, [](void* context, const uint8_t* data, size_t size) {
                           static_cast<std::string*>(context)->append(
                               reinterpret_cast<const char*>(data), size);
                           return true;
                       }};
        uint64_t bytesOut = 0;
        std::string error;
        EXPECT_EQ(WriteWithFittedTables(in, sink, &bytesOut, &error), c.result);
        std::fclose(in);
        // The count covers exactly what the sink received, which is 0 for a refused file. Refusing
        // before the first byte leaves a caller free to send the image unchanged.
        EXPECT_EQ(bytesOut, out.size());
        if (c.result == RecodeResult::kNotHandled) {
            EXPECT_EQ(out, "");
        }
        if (c.result == RecodeResult::kDone) {
            EXPECT_LT(out.size(), c.bytes.size());
        }
    }
}

TEST(FittedJpegTables, CodesStayWithinSixteenBitsAndNoneIsAllOnes) {
    // Counts growing as Fibonacci's numbers would give a 40-level tree.
    uint32_t counts[256] = {};
    // The forty counts land on the values 0, 3, up to 117. The largest sum computed is
    // 267,914,296, so nothing overflows 32 bits.
    uint32_t a = 1, b = 1;
    for (int v = 0; v < 40; ++v) {
        counts[v * 3] = a;
        uint32_t next = a + b;
        a = b;
        b = next;
    }
    uint32_t none[256] = {};
    uint32_t every[256];
    // Equal counts would fit 256 codes of 8 bits exactly, which uses up the all-ones code: 256 x
    // 256 = 65,536 fails the check below, so some codes have to be longer.
    std::fill(every, every + 256, 5u);
    for (const uint32_t* table : {&counts[0], &none[0], &every[0]}) {
        uint8_t lengths[17];
        std::vector<uint8_t> values;
        FitHuffmanTable(table, lengths, &values);
        // Kraft's sum strictly below 1: a prefix code with the all-ones code free.
        uint64_t used = 0, total = 0;
        for (int length = 1; length <= 16; ++length) {
            // A code of this length takes 2^(16 - length) of the 65,536 possible 16-bit patterns:
            // one of length 1 takes 32,768, one of length 16 a single one. Index 0 of lengths is
            // not read.
            used += static_cast<uint64_t>(lengths[length]) << (16 - length);
            total += lengths[length];
        }
        EXPECT_LT(used, 1u << 16);
        EXPECT_EQ(total, values.size());
        size_t occurring = 0;
        for (int v = 0; v < 256; ++v)
            occurring += table[v] != 0;
        // Values that occur get exactly one code each, and a table without any still gets one
        // value, which may then be any.
        EXPECT_EQ(values.size(), std::max<size_t>(occurring, 1));
        for (uint8_t v : values)
            EXPECT_TRUE(table[v] != 0 || occurring == 0) << int(v);
    }
}

TEST(BlockPipeline, BlocksComeBackInOrderAndDropLeavesNothingRunning) {
    // Work of uneven length, so that later blocks finish first.
    BlockWork work = [](const void* context, WorkBlock* block, BlockScratch*) {
        auto* running = static_cast<std::atomic<int>*>(const_cast<void*>(context));
        ++*running;
        // Pauses run from 0 to 1200 microseconds: block 6 gives 47514 % 13 = 12, so 1200, while
        // block 7 gives 1 and waits only 100.
        std::this_thread::sleep_for(std::chrono::microseconds((block->index * 7919) % 13 * 100));
        block->output = block->input;
        --*running;
        return true;
    };
    // Declared before the pipeline and so destroyed after it: the work counts in it through the
    // context pointer.
    std::atomic<int> running{0};
    BlockPipeline pipeline(
        4, work, [](const void*, BlockScratch*) { return true; }, &running);
    int64_t expected = 0;
    for (int i = 0; i < 60; ++i) {
        WorkBlock* block = pipeline.Fresh();
        ASSERT_NE(block, nullptr);
        block->input.assign(1, static_cast<uint8_t>(i));
        pipeline.Submit(block);
        // Finished blocks are taken out until none is handed over. Full is asked anew each round,
        // as recycling a block can change its answer.
        while (WorkBlock* done = pipeline.Finished(pipeline.Full())) {
            EXPECT_EQ(done->index, expected);
            ASSERT_EQ(done->output.size(), 1u);
            EXPECT_EQ(done->output[0], static_cast<uint8_t>(expected));
            ++expected;
            pipeline.Recycle(done);
        }
    }
    // No loop collects the rest after the last Submit, so Drop may meet blocks still waiting or at
    // work. Once it returns none may be running, and Finished yields null instead of a leftover
    // block.
    pipeline.Drop();
    EXPECT_EQ(running.load(), 0);
    EXPECT_EQ(pipeline.Finished(true), nullptr);
}

} // namespace
