/*
 * Checks the mapping from the raw outcome of a pass-through command to the one SRB status byte and
 * the flag for valid sense data. A table pairs each outcome with both expected results, and one
 * loop runs it. A transport failure decides first, then the SCSI status; the residual matters only
 * when that status is good.
 */
#include <gtest/gtest.h>

#include "qv70_platform.h"
#include "srb_outcome.h"

namespace {

struct MappingCase {
    const char* what;
    PassThroughOutcome outcome;
    uint8_t srb;
    bool sense;
};

// Any residual other than 0, such as 100 or -4, turns a good 0x01 into 0x12. The sense flag needs
// both status 0x02 and a sense length above 0, so busy with 18 sense bytes leaves it false.
const MappingCase kCases[] = {
    {"good and complete", {false, 0x00, 0, 0}, 0x01, false},
    {"good, sense bytes ignored", {false, 0x00, 0, 18}, 0x01, false},
    {"good with under-run", {false, 0x00, 100, 0}, 0x12, false},
    {"good with over-run", {false, 0x00, -4, 0}, 0x12, false},
    {"check condition with sense", {false, 0x02, 0, 18}, 0x04, true},
    {"check condition with residual", {false, 0x02, 512, 23}, 0x04, true},
    {"check condition without sense", {false, 0x02, 0, 0}, 0x04, false},
    {"busy", {false, 0x08, 0, 18}, 0x04, false},
    {"reservation conflict", {false, 0x18, 0, 0}, 0x04, false},
    {"task set full", {false, 0x28, 0, 0}, 0x04, false},
    {"reserved bits around good", {false, 0xC1, 0, 0}, 0x01, false},
    // Outcomes as the kernel's sg driver reported them in the guest, for the
    // virtual scanner behind tcm_loop and target_core_user.
    {"kernel: INQUIRY for 255 bytes of a device with 96", {false, 0x00, 159, 0}, 0x12, false},
    {"kernel: unit attention of the SCSI target, 18 sense bytes", {false, 0x02, 0, 18}, 0x04, true},
    {"kernel: device's check condition, its 23 sense bytes", {false, 0x02, 0, 23}, 0x04, true},
    {"kernel: more sense than the 23 bytes kept", {false, 0x02, 0, 32}, 0x04, true},
    {"transport failure", {true, 0x00, 0, 0}, 0x00, false},
    {"transport failure beats check condition", {true, 0x02, 0, 18}, 0x00, false},
};

TEST(SrbMapping, EveryOutcomeMapsToItsSrbByte) {
    for (const MappingCase& c : kCases) {
        bool sense = !c.sense; // proves the flag is always written
        EXPECT_EQ(MapPassThroughOutcome(c.outcome, &sense), c.srb) << c.what;
        EXPECT_EQ(sense, c.sense) << c.what;
    }
}

TEST(SrbMapping, NullSenseFlagIsAllowed) {
    PassThroughOutcome outcome{false, 0x02, 0, 18};
    EXPECT_EQ(MapPassThroughOutcome(outcome, nullptr), 0x04);
}

} // namespace
