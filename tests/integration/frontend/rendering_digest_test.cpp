// The virtual scanner's images stay what they are: PNM scans over presets,
// modes and resolutions (and unequal axes, an offset window) against digests
// of the images as they were first made. A change in the rendering that moves
// one sample shows here.
#include <cstdint>

#include "frontend_fixture.h"
#include "image_readback.h"

namespace {

// FNV-1a, 64 bits.
uint64_t Digest(const std::vector<uint8_t>& bytes) {
    // An empty input skips the loop and gives back this start value. No row of the table holds it,
    // so an empty image file cannot pass as a match.
    uint64_t hash = 0xcbf29ce484222325ull;
    // The bytes are taken in file order and each step feeds the next, so two swapped samples
    // change the result as well as an altered one. The PNM header is part of the input too: a
    // different width or height shows even where the samples agree.
    for (uint8_t b : bytes) {
        // The byte goes in before the multiplication; the other order is plain FNV-1 and would
        // match none of the recorded values. For the single byte 0x61 the low byte 0x25 becomes
        // 0x44 here, and the product below is 0xaf63dc4c8601ec8c.
        hash ^= b;
        // The product is meant to overflow: unsigned arithmetic keeps it modulo 2^64, which the
        // hash relies on. A signed type would make the overflow undefined.
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// One scan and the image it must give. The arguments are only those that vary or set the window;
// the test adds the device, the format and the output path around them.
struct DigestCase {
    std::vector<std::string> args;
    uint64_t digest;
};

// The first 36 rows cross three models with four modes and three resolutions over one window. The
// models share their digests row for row, except that qx77p in color at 600 has its own, so a
// value cannot simply be copied from one model's block to another's. The last two rows cover
// unequal axes and a window further from the origin. A row whose arguments change needs a newly
// recorded digest.
const DigestCase kCases[] = {
    {{"--virtual-model", "mk4810", "--mode", "lineart", "--resolution", "50", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x7d6622fba6c28ebaull},
    {{"--virtual-model", "mk4810", "--mode", "lineart", "--resolution", "150", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x11adb8be829230e4ull},
    {{"--virtual-model", "mk4810", "--mode", "lineart", "--resolution", "600", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x21ceb8108804a7ebull},
    {{"--virtual-model", "mk4810", "--mode", "halftone", "--resolution", "50", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x6321b73970e24492ull},
    {{"--virtual-model", "mk4810", "--mode", "halftone", "--resolution", "150", "-l", "5", "-t",
      "7", "-x", "40", "-y", "30"},
     0x293beaa3443e751aull},
    {{"--virtual-model", "mk4810", "--mode", "halftone", "--resolution", "600", "-l", "5", "-t",
      "7", "-x", "40", "-y", "30"},
     0x0e726033394762f3ull},
    {{"--virtual-model", "mk4810", "--mode", "gray", "--resolution", "50", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0xefa555d35e7ff69eull},
    {{"--virtual-model", "mk4810", "--mode", "gray", "--resolution", "150", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0xb797664b319d4439ull},
    {{"--virtual-model", "mk4810", "--mode", "gray", "--resolution", "600", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x85ac976b6c91559eull},
    {{"--virtual-model", "mk4810", "--mode", "color", "--resolution", "50", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0xf67509f3f895a7e1ull},
    {{"--virtual-model", "mk4810", "--mode", "color", "--resolution", "150", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x804efa00d54b8674ull},
    {{"--virtual-model", "mk4810", "--mode", "color", "--resolution", "600", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x97de16426c95e908ull},
    {{"--virtual-model", "rv95", "--mode", "lineart", "--resolution", "50", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x7d6622fba6c28ebaull},
    {{"--virtual-model", "rv95", "--mode", "lineart", "--resolution", "150", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x11adb8be829230e4ull},
    {{"--virtual-model", "rv95", "--mode", "lineart", "--resolution", "600", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x21ceb8108804a7ebull},
    {{"--virtual-model", "rv95", "--mode", "halftone", "--resolution", "50", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x6321b73970e24492ull},
    {{"--virtual-model", "rv95", "--mode", "halftone", "--resolution", "150", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x293beaa3443e751aull},
    {{"--virtual-model", "rv95", "--mode", "halftone", "--resolution", "600", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x0e726033394762f3ull},
    {{"--virtual-model", "rv95", "--mode", "gray", "--resolution", "50", "-l", "5", "-t", "7", "-x",
      "40", "-y", "30"},
     0xefa555d35e7ff69eull},
    {{"--virtual-model", "rv95", "--mode", "gray", "--resolution", "150", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0xb797664b319d4439ull},
    {{"--virtual-model", "rv95", "--mode", "gray", "--resolution", "600", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x85ac976b6c91559eull},
    {{"--virtual-model", "rv95", "--mode", "color", "--resolution", "50", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0xf67509f3f895a7e1ull},
    {{"--virtual-model", "rv95", "--mode", "color", "--resolution", "150", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x804efa00d54b8674ull},
    {{"--virtual-model", "rv95", "--mode", "color", "--resolution", "600", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x97de16426c95e908ull},
    {{"--virtual-model", "qx77p", "--mode", "lineart", "--resolution", "50", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x7d6622fba6c28ebaull},
    {{"--virtual-model", "qx77p", "--mode", "lineart", "--resolution", "150", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x11adb8be829230e4ull},
    {{"--virtual-model", "qx77p", "--mode", "lineart", "--resolution", "600", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x21ceb8108804a7ebull},
    {{"--virtual-model", "qx77p", "--mode", "halftone", "--resolution", "50", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x6321b73970e24492ull},
    {{"--virtual-model", "qx77p", "--mode", "halftone", "--resolution", "150", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x293beaa3443e751aull},
    {{"--virtual-model", "qx77p", "--mode", "halftone", "--resolution", "600", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x0e726033394762f3ull},
    {{"--virtual-model", "qx77p", "--mode", "gray", "--resolution", "50", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0xefa555d35e7ff69eull},
    {{"--virtual-model", "qx77p", "--mode", "gray", "--resolution", "150", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0xb797664b319d4439ull},
    {{"--virtual-model", "qx77p", "--mode", "gray", "--resolution", "600", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x85ac976b6c91559eull},
    {{"--virtual-model", "qx77p", "--mode", "color", "--resolution", "50", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0xf67509f3f895a7e1ull},
    {{"--virtual-model", "qx77p", "--mode", "color", "--resolution", "150", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0x804efa00d54b8674ull},
    {{"--virtual-model", "qx77p", "--mode", "color", "--resolution", "600", "-l", "5", "-t", "7",
      "-x", "40", "-y", "30"},
     0xe094225990d70198ull},
    {{"--virtual-model", "rv8", "--mode", "color", "--x-resolution", "300", "--y-resolution", "600",
      "-x", "30", "-y", "30"},
     0xf9fbb25adf3834a2ull},
    {{"--virtual-model", "mk4810-plus", "--mode", "gray", "--resolution", "100", "-l", "100", "-t",
      "150", "-x", "60", "-y", "40"},
     0x5dd8b80a664fe854ull},
};

// Each case is a separate run of the program that writes to the same scan.pnm, and the file is
// hashed before the next run replaces it. A digest tells that an image changed but not where, so
// finding the sample takes a comparison of the two images themselves.
TEST_F(FrontendTest, TheVirtualScannersImagesKeepTheirDigests) {
    for (const DigestCase& c : kCases) {
        std::vector<std::string> args = {"-d", "virtual"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // PNM stores its samples uncompressed, so the digest follows the rendering and not the
        // settings or version of a compression library.
        args.insert(args.end(), {"--format", "pnm", "-o", Path("scan.pnm")});
        std::string shown;
        // Only the case's own arguments go into the label, as the added ones are the same for
        // every row.
        for (const std::string& a : c.args)
            shown += a + " ";
        // The trace lasts until the end of this loop pass and is set before the run, so a failed
        // exit status names its case just as a wrong digest does.
        SCOPED_TRACE(shown);
        RunResult run = Run(args);
        // A failed run ends the whole test here, leaving the later cases untried. Going on could
        // hash the scan.pnm left by the case before.
        ASSERT_EQ(run.status, 0) << run.err;
        // A mismatch does not stop the loop, so one run lists every row that changed. GoogleTest
        // prints both values in decimal, while the table is written in hexadecimal.
        EXPECT_EQ(Digest(ReadWholeFile(Path("scan.pnm"))), c.digest);
    }
}

} // namespace
