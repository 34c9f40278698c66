// The image does not depend on how source lines and wanted rows are split
// over calls. Every buffer is exactly as large as it must be, so
// AddressSanitizer sees any read or write outside it, and each caller buffer
// is released as soon as the caller is done with it, as a front end would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "scaler.h"
#include "scaler_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Image {
    uint32_t bits, srcLineBytes, srcPixels, srcLines, dstPixels, dstLines;
};

struct Outcome {
    Bytes rows;
    uint32_t consumed = 0;
    uint32_t made = 0;
};

// Source lines first..first+count of the image, the last one cut to its
// pixel bytes.
std::unique_ptr<Bytes> Batch(const Image& image, const Bytes& source, uint32_t first,
                             uint32_t count) {
    const size_t bytes = static_cast<size_t>(count - 1) * image.srcLineBytes +
                         ScalerPixelBytes(image.srcPixels, image.bits);
    const uint8_t* start = source.data() + static_cast<size_t>(first) * image.srcLineBytes;
    return std::make_unique<Bytes>(start, start + bytes);
}

Outcome OneCall(const Image& image, const Bytes& source) {
    ScalerPtr scaler = MakeScaler(image.bits, image.srcLineBytes, image.srcPixels, image.srcLines,
                                  image.dstPixels, image.dstLines);
    Outcome outcome;
    if (scaler == nullptr) return outcome;
    std::unique_ptr<Bytes> src = Batch(image, source, 0, image.srcLines);
    outcome.rows.assign(static_cast<size_t>(image.dstLines) * scaler->dstLineBytes, 0);
    ScalerCall call{};
    call.scaler = scaler.get();
    call.src = src->data();
    call.srcLinesAvail = image.srcLines;
    call.dst = outcome.rows.data();
    call.dstLinesWanted = image.dstLines;
    ScaleLines(&call);
    outcome.consumed = call.srcLinesDone;
    outcome.made = call.linesOut;
    return outcome;
}

// Mimics the delivery loop: calls for a random number of rows, each into a
// buffer of its own that is released when the call is done; source lines
// arrive in batches of random size.
Outcome Pieces(const Image& image, const Bytes& source, std::mt19937& rng) {
    ScalerPtr scaler = MakeScaler(image.bits, image.srcLineBytes, image.srcPixels, image.srcLines,
                                  image.dstPixels, image.dstLines);
    Outcome outcome;
    if (scaler == nullptr) return outcome;
    const uint32_t rowBytes = scaler->dstLineBytes;
    const uint32_t bigPiece = std::max<uint32_t>(2, image.srcLines / 3);
    auto pieceSize = [&](uint32_t limit) {
        uint32_t size = rng() % 4 == 0 ? 1 + rng() % bigPiece : 1 + rng() % 3;
        return std::min(size, limit);
    };

    ScalerCall call{};
    call.scaler = scaler.get();
    std::unique_ptr<Bytes> batch;
    uint32_t nextLine = 0, pending = 0;
    const uint8_t* pendingAt = nullptr;
    while (outcome.made < image.dstLines) {
        const uint32_t want = pieceSize(image.dstLines - outcome.made);
        Bytes buffer(static_cast<size_t>(want) * rowBytes);
        uint8_t* at = buffer.data();
        uint32_t delivered = 0;
        while (delivered < want) {
            if (pending == 0) {
                if (nextLine == image.srcLines) break;
                pending = pieceSize(image.srcLines - nextLine);
                batch = Batch(image, source, nextLine, pending);
                pendingAt = batch->data();
                nextLine += pending;
            }
            call.src = pendingAt;
            call.dst = at;
            call.srcLinesAvail = pending;
            call.dstLinesWanted = want - delivered;
            const uint32_t availBefore = pending;
            ScaleLines(&call);
            pendingAt = call.src;
            at = call.dst;
            pending = call.srcLinesAvail;
            delivered += call.linesOut;
            if (call.linesOut == 0 && pending == availBefore) {
                ADD_FAILURE() << "a call made no progress";
                return outcome;
            }
            // Now and then the caller's call ends when its lines run out, as
            // on a failed read, and the next call brings a new buffer.
            if (pending == 0 && rng() % 4 == 0) break;
        }
        if (delivered == 0 && pending == 0 && nextLine == image.srcLines) break;
        outcome.rows.insert(outcome.rows.end(), buffer.begin(),
                            buffer.begin() + static_cast<size_t>(delivered) * rowBytes);
        outcome.made += delivered;
    }
    outcome.consumed = call.srcLinesDone;
    // Once the image is complete nothing more is made.
    Bytes spare(rowBytes);
    Bytes line(ScalerPixelBytes(image.srcPixels, image.bits));
    call.src = line.data();
    call.srcLinesAvail = 1;
    call.dst = spare.data();
    call.dstLinesWanted = 1;
    ScaleLines(&call);
    EXPECT_EQ(call.linesOut, 0u);
    return outcome;
}

uint32_t RandomCount(std::mt19937& rng) {
    switch (rng() % 4) {
    case 0:
        return 1 + rng() % 8;
    case 1:
        return 1 + rng() % 100;
    default:
        return 1 + rng() % 3000;
    }
}

// One dimension of a case: the output size reduces, enlarges or keeps.
uint32_t Other(std::mt19937& rng, uint32_t size) {
    switch (rng() % 3) {
    case 0:
        return size;
    default:
        return RandomCount(rng);
    }
}

TEST(ScalerSplits, PiecesGiveTheImageOfOneCall) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        for (int i = 0; i < 30; ++i) {
            Image image{};
            const uint32_t depths[] = {1, 8, 24};
            image.bits = depths[rng() % 3];
            image.srcPixels = RandomCount(rng);
            image.dstPixels = Other(rng, image.srcPixels);
            image.srcLines = RandomCount(rng);
            image.dstLines = Other(rng, image.srcLines);
            // Bounded work per case: fewer lines for wide images.
            const uint64_t widest =
                std::max(image.srcPixels, image.dstPixels) * static_cast<uint64_t>(image.bits) / 8 +
                1;
            const uint32_t maxLines =
                static_cast<uint32_t>(std::max<uint64_t>(2, 1500000 / widest));
            image.srcLines = std::min(image.srcLines, maxLines);
            image.dstLines = std::min(image.dstLines, maxLines);
            image.srcLineBytes = ScalerPixelBytes(image.srcPixels, image.bits) + rng() % 3 * 4;
            SCOPED_TRACE(testing::Message()
                         << "seed " << seed << " case " << i << ": " << image.bits << "-bit "
                         << image.srcPixels << "x" << image.srcLines << " -> " << image.dstPixels
                         << "x" << image.dstLines << ", stride " << image.srcLineBytes);

            Bytes source =
                RandomBytes(rng, static_cast<size_t>(image.srcLines) * image.srcLineBytes);
            Outcome whole = OneCall(image, source);
            Outcome pieces = Pieces(image, source, rng);
            ASSERT_EQ(whole.made, image.dstLines);
            ASSERT_EQ(pieces.made, image.dstLines);
            const uint32_t expectedConsumed =
                image.srcLines < image.dstLines ? image.srcLines - 1 : image.srcLines;
            EXPECT_EQ(whole.consumed, expectedConsumed);
            EXPECT_EQ(pieces.consumed, expectedConsumed);
            ASSERT_TRUE(whole.rows == pieces.rows);
        }
    }
}

} // namespace
