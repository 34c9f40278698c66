// Per-sample shading of a block: gain lookup, dark subtraction, brightness.
#include <vector>

#include "block_reader.h"
#include "pipeline_fixture.h"
#include "scan_stages.h"
#include "shading.h"

namespace {

class ShadeTest : public PipelineTest {
  protected:
    void SetUp() override {
        PipelineTest::SetUp();
        HoldReferences(true);
        gScanState.settings.doDark = 0;
        gScanState.settings.shadingTop = 255;
        std::memset(gScanState.shading.whiteRef, 0, 15300);
        std::memset(gScanState.shading.darkRefScaled, 0, 15300);
    }
    // Shades one gray line of the given samples and returns it.
    std::vector<uint8_t> Gray(std::vector<uint8_t> samples, int32_t brightness) {
        ShadeGrayLines(ScanBlockReader().shading, gScanState.shading.whiteRef, samples.data(), 1,
                       static_cast<uint16_t>(samples.size()), brightness);
        return samples;
    }
};

TEST_F(ShadeTest, BrightnessOffsetIsHalfItsMagnitude) {
    // Level 0: the identity table, so only the offset shows.
    ASSERT_TRUE(EnsureGainTable(gScanState.shading, 0, gScanState.settings.shadingTop));
    struct Case {
        int32_t brightness;
        std::vector<uint8_t> out;
    } cases[] = {
        {0, {0, 10, 200, 255}},  {1, {0, 10, 200, 255}},      {-1, {0, 10, 200, 255}},
        {-3, {0, 9, 199, 254}},  {255, {127, 137, 255, 255}}, {-255, {0, 0, 73, 128}},
        {-20, {0, 0, 190, 245}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Gray({0, 10, 200, 255}, c.brightness), c.out) << c.brightness;
}

TEST_F(ShadeTest, EachSampleUsesTheTableOfItsOwnColumn) {
    ASSERT_TRUE(EnsureGainTable(gScanState.shading, 252, gScanState.settings.shadingTop));
    ASSERT_TRUE(EnsureGainTable(gScanState.shading, 200, gScanState.settings.shadingTop));
    gScanState.shading.whiteRef[0] = 252;
    gScanState.shading.whiteRef[1] = 200;
    gScanState.shading.whiteRef[2] = 17; // no table: left as it came
    EXPECT_EQ(Gray({100, 100, 100}, 0), (std::vector<uint8_t>{101, 128, 100}));
    EXPECT_EQ(Gray({100, 100, 100}, 10), (std::vector<uint8_t>{106, 133, 100}));

    // Colour: sample k of pixel c uses byte 3c + k, restarting every line.
    std::vector<uint8_t> lines = {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
    gScanState.shading.whiteRef[3] = 200;
    gScanState.shading.whiteRef[4] = 252;
    gScanState.shading.whiteRef[5] = 252;
    ShadeColorLines(ScanBlockReader().shading, gScanState.shading.whiteRef, lines.data(), 2, 2, 0);
    EXPECT_EQ(lines,
              (std::vector<uint8_t>{101, 128, 100, 128, 101, 101, 101, 128, 100, 128, 101, 101}));

    // Line-sequential colour: planes of pixels bytes, the same reference bytes.
    std::vector<uint8_t> planar(6, 100); // 2 pixels x 3 planes
    ShadePlanarLines(ScanBlockReader().shading, gScanState.shading.whiteRef, planar.data(), 1, 2,
                     0);
    EXPECT_EQ(planar, (std::vector<uint8_t>{101, 128, 128, 101, 100, 101}));
}

TEST_F(ShadeTest, DarkSubtractionClampsAtZeroBeforeTheLookup) {
    ASSERT_TRUE(EnsureGainTable(gScanState.shading, 1,
                                gScanState.settings.shadingTop)); // every value but 0 becomes 255
    gScanState.settings.doDark = 1;
    for (int i = 0; i < 4; ++i)
        gScanState.shading.whiteRef[i] = 1;
    gScanState.shading.darkRefScaled[0] = 30;
    gScanState.shading.darkRefScaled[1] = 30;
    gScanState.shading.darkRefScaled[2] = 29;
    gScanState.shading.darkRefScaled[3] = 0;
    EXPECT_EQ(Gray({10, 30, 30, 0}, 0), (std::vector<uint8_t>{0, 0, 255, 0}));
    EXPECT_EQ(Gray({10, 30, 30, 0}, 40), (std::vector<uint8_t>{20, 20, 255, 20}));
    EXPECT_EQ(Gray({10, 30, 30, 0}, -40), (std::vector<uint8_t>{0, 0, 235, 0}));
}

TEST_F(ShadeTest, ReferencesFollowTheWhitePointerTheyAreGiven) {
    // A window that starts further right uses the references from there on,
    // dark and white alike.
    ASSERT_TRUE(EnsureGainTable(gScanState.shading, 1, gScanState.settings.shadingTop));
    ASSERT_TRUE(EnsureGainTable(gScanState.shading, 0, gScanState.settings.shadingTop));
    gScanState.settings.doDark = 1;
    gScanState.shading.whiteRef[10] = 1;
    gScanState.shading.darkRefScaled[10] = 5;
    std::vector<uint8_t> line = {6, 6};
    ShadeGrayLines(ScanBlockReader().shading, gScanState.shading.whiteRef + 10, line.data(), 1, 2,
                   0);
    EXPECT_EQ(line, (std::vector<uint8_t>{255, 6}));
}

} // namespace
