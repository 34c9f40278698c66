// Capability negotiation, the area, the identity and the source's life
// through wine's source manager: what MSG_GET, GETCURRENT, GETDEFAULT,
// SET, RESET and QUERYSUPPORT answer, bad values refused, units converted,
// repeated enables and opens leaving nothing behind, and a machine
// without a scanner.
#include <cstdlib>
#include <cstring>

#include "twain_fixture.h"

namespace {

// The operation masks expected from MSG_QUERYSUPPORT. The read-only one lacks both SET and RESET,
// and AnswerEveryQuery takes from the RESET bit whether a reset must work.
constexpr TW_INT32 kAll = TWQC_GET | TWQC_SET | TWQC_GETDEFAULT | TWQC_GETCURRENT | TWQC_RESET;
constexpr TW_INT32 kReadOnly = TWQC_GET | TWQC_GETDEFAULT | TWQC_GETCURRENT;

// What the source answered, whatever the container.
struct Answer {
    // Starts as a failure; when the call does fail the other fields stay zero and empty, so a
    // caller has to look at rc before trusting a zero value.
    TW_UINT16 rc = TWRC_FAILURE;
    TW_UINT16 conType = 0, itemType = 0;
    // Each item is widened to 32 bits whatever its size in the container.
    std::vector<TW_UINT32> items; // enumeration and array items
    TW_UINT32 value = 0;          // one value; the current item of the others
    TW_UINT32 def = 0;            // default of an enumeration or range
    TW_UINT32 min = 0, max = 0;
};

// Covers the item types these tests meet: 16-bit numbers and TW_BOOL take 2 bytes, TWTY_INT32 and
// TWTY_FIX32 take 4. A type of another size needs its own case here, or the items after the first
// are read from the wrong place.
size_t ItemSize(TW_UINT16 type) {
    return type == TWTY_INT16 || type == TWTY_UINT16 || type == TWTY_BOOL ? 2 : 4;
}

// Copies bytes because an item need not be aligned. The upper half stays zero for 2-byte types,
// with no sign extension: a TWTY_INT16 of -1 reads as 0xFFFF, which is how the table below writes
// the default of CAP_XFERCOUNT.
TW_UINT32 ReadItem(const uint8_t* p, TW_UINT16 type) {
    TW_UINT32 value = 0;
    std::memcpy(&value, p, ItemSize(type));
    return value;
}

// Sends one capability query and unpacks the container into an Answer, then frees it, since the
// application owns what the source returns. On any code but TWRC_SUCCESS it returns early and
// touches no container.
Answer Ask(TwainSession& session, TW_UINT16 capId, TW_UINT16 msg) {
    Answer a;
    TW_CAPABILITY cap{capId, TWON_DONTCARE16, nullptr};
    a.rc = session.Ds(DG_CONTROL, DAT_CAPABILITY, msg, &cap);
    if (a.rc != TWRC_SUCCESS) return a;
    a.conType = cap.ConType;
    const uint8_t* p = static_cast<const uint8_t*>(GlobalLock(cap.hContainer));
    // All four container kinds begin with the 16-bit item type, so it can be read before the kind
    // is looked at.
    std::memcpy(&a.itemType, p, 2);
    if (cap.ConType == TWON_ONEVALUE) {
        a.value = ReadItem(p + offsetof(TW_ONEVALUE, Item), a.itemType);
    } else if (cap.ConType == TWON_RANGE) {
        TW_RANGE range;
        std::memcpy(&range, p, sizeof range);
        a.value = range.CurrentValue;
        a.def = range.DefaultValue;
        a.min = range.MinValue;
        a.max = range.MaxValue;
    } else if (cap.ConType == TWON_ENUMERATION) {
        TW_ENUMERATION head;
        // Copies only the fixed part of the record; the items follow it in the handle at their own
        // size. With 2-byte items the third one lies 4 bytes after the start of ItemList.
        std::memcpy(&head, p, offsetof(TW_ENUMERATION, ItemList));
        for (TW_UINT32 i = 0; i < head.NumItems; ++i)
            a.items.push_back(ReadItem(
                p + offsetof(TW_ENUMERATION, ItemList) + i * ItemSize(a.itemType), a.itemType));
        // The container holds indexes, not values. at() throws when an index lies beyond the
        // items, so a wrong index fails the test instead of reading stray memory.
        a.value = a.items.at(head.CurrentIndex);
        a.def = a.items.at(head.DefaultIndex);
    } else if (cap.ConType == TWON_ARRAY) {
        TW_ARRAY head;
        std::memcpy(&head, p, offsetof(TW_ARRAY, ItemList));
        for (TW_UINT32 i = 0; i < head.NumItems; ++i)
            a.items.push_back(
                ReadItem(p + offsetof(TW_ARRAY, ItemList) + i * ItemSize(a.itemType), a.itemType));
    }
    GlobalUnlock(cap.hContainer);
    GlobalFree(cap.hContainer);
    return a;
}

// Gives the 32 bits of a TW_FIX32 as they lie in memory, whole part first: 8.5 is whole 8 and
// fraction 32768, which reads as 0x80000008. Such values can be compared for equality but not for
// order.
TW_UINT32 Fix(double value) {
    TW_FIX32 fix = ToFix32(value);
    TW_UINT32 bits;
    std::memcpy(&bits, &fix, sizeof bits);
    return bits;
}

// The reverse of Fix, for checks that need the number itself or a tolerance.
double Unfix(TW_UINT32 bits) {
    TW_FIX32 fix;
    std::memcpy(&fix, &bits, sizeof fix);
    return FromFix32(fix);
}

// One row of the table: what a freshly opened source must answer for one capability. def and items
// hold raw bits as ReadItem returns them, so fixed-point entries go through Fix.
struct CapCase {
    const char* name;
    TW_UINT16 cap;
    // Only MSG_GET answers in this container; MSG_GETCURRENT and MSG_GETDEFAULT are expected to
    // give one value even for a range or an enumeration.
    TW_UINT16 conType, itemType; // of MSG_GET
    TW_UINT32 def;               // MSG_GETDEFAULT's value
    TW_INT32 support;
    std::vector<TW_UINT32> items; // of an enumeration
};

// GoogleTest finds this by its name and argument type and prints the case name in messages, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const CapCase& c, std::ostream* os) {
    *os << c.name;
}

// The source on the MK4810 PLUS: a 8.5 x 14 inch bed, up to 600 dpi.
const CapCase kCapCases[] = {
    {"xfercount", CAP_XFERCOUNT, TWON_ONEVALUE, TWTY_INT16, 0xFFFF, kAll, {}},
    {"compression", ICAP_COMPRESSION, TWON_ENUMERATION, TWTY_UINT16, TWCP_NONE, kAll, {TWCP_NONE}},
    {"pixeltype",
     ICAP_PIXELTYPE,
     TWON_ENUMERATION,
     TWTY_UINT16,
     TWPT_GRAY,
     kAll,
     {TWPT_BW, TWPT_GRAY, TWPT_RGB}},
    {"bitdepth", ICAP_BITDEPTH, TWON_ENUMERATION, TWTY_UINT16, 8, kAll, {8}},
    {"bitdepthreduction",
     ICAP_BITDEPTHREDUCTION,
     TWON_ENUMERATION,
     TWTY_UINT16,
     TWBR_THRESHOLD,
     kAll,
     {TWBR_THRESHOLD, TWBR_HALFTONE}},
    {"xresolution", ICAP_XRESOLUTION, TWON_RANGE, TWTY_FIX32, Fix(100), kAll, {}},
    {"yresolution", ICAP_YRESOLUTION, TWON_RANGE, TWTY_FIX32, Fix(100), kAll, {}},
    {"units",
     ICAP_UNITS,
     TWON_ENUMERATION,
     TWTY_UINT16,
     TWUN_INCHES,
     kAll,
     {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS}},
    {"physicalwidth", ICAP_PHYSICALWIDTH, TWON_ONEVALUE, TWTY_FIX32, Fix(8.5), kReadOnly, {}},
    {"physicalheight", ICAP_PHYSICALHEIGHT, TWON_ONEVALUE, TWTY_FIX32, Fix(14), kReadOnly, {}},
    {"brightness", ICAP_BRIGHTNESS, TWON_RANGE, TWTY_FIX32, Fix(0), kAll, {}},
    {"contrast", ICAP_CONTRAST, TWON_RANGE, TWTY_FIX32, Fix(0), kAll, {}},
    {"xfermech",
     ICAP_XFERMECH,
     TWON_ENUMERATION,
     TWTY_UINT16,
     TWSX_NATIVE,
     kAll,
     {TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY}},
    {"imagefileformat",
     ICAP_IMAGEFILEFORMAT,
     TWON_ENUMERATION,
     TWTY_UINT16,
     TWFF_BMP,
     kAll,
     {TWFF_TIFF, TWFF_BMP}},
    {"feederenabled", CAP_FEEDERENABLED, TWON_ENUMERATION, TWTY_BOOL, 0, kAll, {0, 1}},
    {"autofeed", CAP_AUTOFEED, TWON_ENUMERATION, TWTY_BOOL, 1, kAll, {0, 1}},
    {"indicators", CAP_INDICATORS, TWON_ENUMERATION, TWTY_BOOL, 1, kAll, {0, 1}},
    {"feederloaded", CAP_FEEDERLOADED, TWON_ONEVALUE, TWTY_BOOL, 0, kReadOnly, {}},
    {"uicontrollable", CAP_UICONTROLLABLE, TWON_ONEVALUE, TWTY_BOOL, 1, kReadOnly, {}},
    {"deviceonline", CAP_DEVICEONLINE, TWON_ONEVALUE, TWTY_BOOL, 1, kReadOnly, {}},
    {"enabledsuionly", CAP_ENABLEDSUIONLY, TWON_ONEVALUE, TWTY_BOOL, 1, kReadOnly, {}},
    {"customdsdata", CAP_CUSTOMDSDATA, TWON_ONEVALUE, TWTY_BOOL, 1, kReadOnly, {}},
    {"pixelflavor", ICAP_PIXELFLAVOR, TWON_ONEVALUE, TWTY_UINT16, TWPF_CHOCOLATE, kReadOnly, {}},
};

// Joins the fixture that holds the session with the table, so each row runs as a test of its own.
class TwainCapabilities : public TwainSource, public ::testing::WithParamInterface<CapCase> {};

TEST_P(TwainCapabilities, AnswerEveryQuery) {
    const CapCase& c = GetParam();
    Answer get = Ask(session_, c.cap, MSG_GET);
    ASSERT_EQ(get.rc, TWRC_SUCCESS);
    EXPECT_EQ(get.conType, c.conType);
    EXPECT_EQ(get.itemType, c.itemType);
    // Only an enumeration lists its items, in the table's order. The default of a range is covered
    // by the MSG_GETDEFAULT query further down.
    if (c.conType == TWON_ENUMERATION) {
        EXPECT_EQ(get.items, c.items);
        EXPECT_EQ(get.def, c.def);
    }
    Answer current = Ask(session_, c.cap, MSG_GETCURRENT);
    Answer def = Ask(session_, c.cap, MSG_GETDEFAULT);
    EXPECT_EQ(current.conType, TWON_ONEVALUE);
    EXPECT_EQ(current.value, c.def); // a fresh source holds the defaults
    EXPECT_EQ(def.conType, TWON_ONEVALUE);
    EXPECT_EQ(def.value, c.def);
    Answer support = Ask(session_, c.cap, MSG_QUERYSUPPORT);
    EXPECT_EQ(support.itemType, TWTY_INT32);
    // The answer is a mask of TWQC bits compared whole, so one operation too many fails as surely
    // as one missing.
    EXPECT_EQ(static_cast<TW_INT32>(support.value), c.support);
    Answer reset = Ask(session_, c.cap, MSG_RESET);
    // A reset answers with the value now in force, which must be the default. A read-only
    // capability has to refuse it with TWCC_CAPBADOPERATION rather than claim to be unknown.
    if (c.support & TWQC_RESET) {
        EXPECT_EQ(reset.rc, TWRC_SUCCESS);
        EXPECT_EQ(reset.value, c.def);
    } else {
        EXPECT_EQ(reset.rc, TWRC_FAILURE);
        EXPECT_EQ(session_.Condition(), TWCC_CAPBADOPERATION);
    }
    // Every capability answered here is among the supported ones.
    Answer supported = Ask(session_, CAP_SUPPORTEDCAPS, MSG_GET);
    EXPECT_EQ(supported.conType, TWON_ARRAY);
    EXPECT_NE(std::find(supported.items.begin(), supported.items.end(), c.cap),
              supported.items.end());
}

INSTANTIATE_TEST_SUITE_P(Table, TwainCapabilities, ::testing::ValuesIn(kCapCases),
                         [](const ::testing::TestParamInfo<CapCase>& info) {
                             // The name becomes part of the test's name, where GoogleTest accepts
                             // only letters, digits and underscores, so each name in the table
                             // must be unique and free of spaces.
                             return std::string(info.param.name);
                         });

TEST_F(TwainSource, ResolutionsRunFromFiftyToTheModelsHighest) {
    Answer x = Ask(session_, ICAP_XRESOLUTION, MSG_GET);
    // Whole numbers have an exact fixed-point form, so plain equality is enough here.
    EXPECT_EQ(Unfix(x.min), 50);
    EXPECT_EQ(Unfix(x.max), 600);
    // The two axes are set apart on purpose: 300 across and 150.5 down. The reset at the end must
    // bring only the horizontal one back to 100.
    EXPECT_EQ(session_.SetFix(ICAP_XRESOLUTION, 300), TWRC_SUCCESS);
    EXPECT_EQ(Unfix(Ask(session_, ICAP_XRESOLUTION, MSG_GETCURRENT).value), 300);
    // A fraction is rounded and said so.
    EXPECT_EQ(session_.SetFix(ICAP_YRESOLUTION, 150.5), TWRC_CHECKSTATUS);
    EXPECT_EQ(Unfix(Ask(session_, ICAP_YRESOLUTION, MSG_GETCURRENT).value), 151);
    EXPECT_EQ(Unfix(Ask(session_, ICAP_XRESOLUTION, MSG_RESET).value), 100);
}

// One MSG_SET that must fail, with the condition expected for it. The name is only traced, not
// made into a test name, so it may hold spaces.
struct BadSet {
    const char* name;
    // The item type that is sent, which need not be the one the capability uses: one row sends a
    // resolution as a 16-bit number.
    TW_UINT16 cap, type;
    // Raw bits in the form of that type, so -2 as a 16-bit number is written 0xFFFE.
    TW_UINT32 value;
    TW_UINT16 condition;
};

// The conditions tell three refusals apart: a value outside the range or list, a set on a
// read-only capability, and a capability the source does not have. The limits are probed one step
// outside, at 49 and 601 for the range of 50 to 600.
TEST_F(TwainSource, BadValuesAreRefusedAndChangeNothing) {
    const BadSet kBad[] = {
        {"pixel type 7", ICAP_PIXELTYPE, TWTY_UINT16, 7, TWCC_BADVALUE},
        {"resolution 601", ICAP_XRESOLUTION, TWTY_FIX32, Fix(601), TWCC_BADVALUE},
        {"resolution 49", ICAP_YRESOLUTION, TWTY_FIX32, Fix(49), TWCC_BADVALUE},
        {"brightness 1001", ICAP_BRIGHTNESS, TWTY_FIX32, Fix(1001), TWCC_BADVALUE},
        {"transfer count 0", CAP_XFERCOUNT, TWTY_INT16, 0, TWCC_BADVALUE},
        {"transfer count -2", CAP_XFERCOUNT, TWTY_INT16, 0xFFFE, TWCC_BADVALUE},
        {"mechanism 3", ICAP_XFERMECH, TWTY_UINT16, 3, TWCC_BADVALUE},
        {"compression 1", ICAP_COMPRESSION, TWTY_UINT16, 1, TWCC_BADVALUE},
        {"unit picas", ICAP_UNITS, TWTY_UINT16, 2, TWCC_BADVALUE},
        {"read-only width", ICAP_PHYSICALWIDTH, TWTY_FIX32, Fix(2), TWCC_CAPBADOPERATION},
        {"gamma, not offered", 0x1108, TWTY_FIX32, Fix(2), TWCC_CAPUNSUPPORTED},
        {"resolution as 16 bits", ICAP_XRESOLUTION, TWTY_UINT16, 300, TWCC_BADVALUE},
    };
    for (const BadSet& b : kBad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(session_.SetCap(b.cap, b.type, b.value), TWRC_FAILURE);
        EXPECT_EQ(session_.Condition(), b.condition);
    }
    // Both had bad values sent above, so finding their defaults shows that a refused set stores
    // nothing.
    EXPECT_EQ(Ask(session_, ICAP_PIXELTYPE, MSG_GETCURRENT).value, TWPT_GRAY);
    EXPECT_EQ(Unfix(Ask(session_, ICAP_XRESOLUTION, MSG_GETCURRENT).value), 100);
}

// The bit depth counts bits per sample, so colour has 8 and not 24. With black and white chosen a
// depth of 8 is refused, although it is the default for gray.
TEST_F(TwainSource, PixelTypeChoosesTheBitDepth) {
    ASSERT_EQ(session_.SetCap(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
    EXPECT_EQ(Ask(session_, ICAP_BITDEPTH, MSG_GETCURRENT).value, 1u);
    EXPECT_EQ(session_.SetCap(ICAP_BITDEPTH, TWTY_UINT16, 8), TWRC_FAILURE);
    ASSERT_EQ(session_.SetCap(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB), TWRC_SUCCESS);
    EXPECT_EQ(Ask(session_, ICAP_BITDEPTH, MSG_GETCURRENT).value, 8u);
}

TEST_F(TwainSource, UnitsConvertTheBedAndTheArea) {
    ASSERT_EQ(session_.SetCap(ICAP_UNITS, TWTY_UINT16, TWUN_CENTIMETERS), TWRC_SUCCESS);
    // 8.5 inches times 2.54 is 21.59 cm, and 14 inches give 35.56. Fixed-point steps are 1/65536,
    // about 0.000015, so these are only near the exact number and need the tolerance.
    EXPECT_NEAR(Unfix(Ask(session_, ICAP_PHYSICALWIDTH, MSG_GETCURRENT).value), 21.59, 1e-4);
    EXPECT_NEAR(Unfix(Ask(session_, ICAP_PHYSICALHEIGHT, MSG_GETCURRENT).value), 35.56, 1e-4);
    // 2.54 cm from the corner is an inch.
    TW_IMAGELAYOUT layout{};
    // In inches this is 1, 1, 3 and 4 for left, top, right and bottom.
    layout.Frame = {ToFix32(2.54), ToFix32(2.54), ToFix32(7.62), ToFix32(10.16)};
    ASSERT_EQ(session_.Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
    ASSERT_EQ(session_.SetCap(ICAP_UNITS, TWTY_UINT16, TWUN_PIXELS), TWRC_SUCCESS);
    // Only the horizontal resolution changes; the vertical one stays at 100, so the two axes
    // convert with different factors and a mix-up between them would show.
    ASSERT_EQ(session_.SetFix(ICAP_XRESOLUTION, 200), TWRC_SUCCESS);
    // 8.5 inches at 200 dpi.
    EXPECT_NEAR(Unfix(Ask(session_, ICAP_PHYSICALWIDTH, MSG_GETCURRENT).value), 1700, 1e-4);
    ASSERT_EQ(session_.Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
    EXPECT_NEAR(FromFix32(layout.Frame.Left), 200, 1e-4);  // 1 inch at 200 dpi
    EXPECT_NEAR(FromFix32(layout.Frame.Top), 100, 1e-4);   // 1 inch at 100 dpi
    EXPECT_NEAR(FromFix32(layout.Frame.Right), 600, 1e-4); // 3 inches
    // 4 inches at 100 dpi. The area was set in centimetres at the old resolution, so the source
    // must keep it independent of the units and convert it when asked.
    EXPECT_NEAR(FromFix32(layout.Frame.Bottom), 400, 1e-4);
    ASSERT_EQ(session_.SetCap(ICAP_UNITS, TWTY_UINT16, TWUN_INCHES), TWRC_SUCCESS);
    // The default is the whole bed and must not follow the area that was set above.
    ASSERT_EQ(session_.Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GETDEFAULT, &layout), TWRC_SUCCESS);
    EXPECT_NEAR(FromFix32(layout.Frame.Right), 8.5, 1e-4);
    EXPECT_NEAR(FromFix32(layout.Frame.Bottom), 14, 1e-4);
}

TEST_F(TwainSource, AreaOffTheBedIsClippedOrRefused) {
    TW_IMAGELAYOUT layout{};
    layout.Frame = {ToFix32(1), ToFix32(1), ToFix32(9), ToFix32(15)};
    // The right edge of 9 and the bottom of 15 pass the 8.5 by 14 bed, so they are cut back.
    // TWRC_CHECKSTATUS tells the application to read the frame again, which the source has
    // rewritten in place.
    EXPECT_EQ(session_.Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_CHECKSTATUS);
    EXPECT_NEAR(FromFix32(layout.Frame.Right), 8.5, 1e-4);
    EXPECT_NEAR(FromFix32(layout.Frame.Bottom), 14, 1e-4);
    // These cannot be mended by clipping: the last one starts at 9 inches, beyond the bed's 8.5,
    // so nothing of it would remain.
    const TW_FRAME kRefused[] = {
        {ToFix32(3), ToFix32(1), ToFix32(2), ToFix32(2)},  // right of left
        {ToFix32(1), ToFix32(1), ToFix32(2), ToFix32(1)},  // no height
        {ToFix32(9), ToFix32(1), ToFix32(10), ToFix32(2)}, // off the bed
    };
    for (const TW_FRAME& frame : kRefused) {
        layout.Frame = frame;
        EXPECT_EQ(session_.Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_FAILURE);
        EXPECT_EQ(session_.Condition(), TWCC_BADVALUE);
    }
    ASSERT_EQ(session_.Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
    // The refused frames all differ from the clipped one or would empty it, so a left edge of 1 is
    // read back from the source and not from the frame sent last.
    EXPECT_NEAR(FromFix32(layout.Frame.Left), 1, 1e-4); // the clipped area stays
}

TEST_F(TwainSource, IdentityNamesTheModelAndTheDevicesVendor) {
    EXPECT_STREQ(session_.source().ProductName, "MK4810 PLUS 2.00");
    EXPECT_STREQ(session_.source().Manufacturer, "KORVA");
    // Only the two data groups are compared, since the field may carry further flags such as
    // DF_DS2.
    EXPECT_EQ(session_.source().SupportedGroups & (DG_CONTROL | DG_IMAGE), DG_CONTROL | DG_IMAGE);
}

TEST_F(TwainSource, RepeatedEnablesAndOpensLeaveNothing) {
    // Two inches at 50 dpi, a small scan to keep six rounds quick; it gives the width of 100
    // pixels checked below.
    Settings s{TWPT_GRAY, false, 50, 50, 0, 0, 2, 2};
    for (int open = 0; open < 2; ++open) {
        if (open > 0) {
            // The second round begins with a close and a new open, so the settings have to be
            // negotiated again before each enable.
            session_.CloseSource();
            std::string error;
            ASSERT_TRUE(session_.OpenSource(&error)) << error;
        }
        for (Mechanism mechanism : {kNative, kMemory, kFile}) {
            // A fatal failure inside a helper only leaves that helper; the macro makes it end this
            // test as well.
            ASSERT_NO_FATAL_FAILURE(Negotiate(s, mechanism));
            ASSERT_EQ(session_.Enable(), TWRC_SUCCESS);
            ASSERT_TRUE(session_.WaitFor(MSG_XFERREADY, kWaitMs));
            TwainImage image;
            ASSERT_EQ(Transfer(mechanism, &image), TWRC_XFERDONE);
            EXPECT_EQ(image.width, 100);
            // No image may be left pending, or the disable and the next mechanism would start from
            // the wrong state.
            EXPECT_EQ(session_.EndTransfer(), 0);
            ASSERT_EQ(session_.Disable(), TWRC_SUCCESS);
        }
    }
}

TEST_F(TwainSource, CustomDataKeepsTheSettings) {
    ASSERT_EQ(session_.SetCap(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB), TWRC_SUCCESS);
    ASSERT_EQ(session_.SetFix(ICAP_XRESOLUTION, 300), TWRC_SUCCESS);
    TW_CUSTOMDSDATA saved{};
    ASSERT_EQ(session_.Ds(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET, &saved), TWRC_SUCCESS);
    ASSERT_NE(saved.hData, nullptr);
    // Both values go back to their defaults first; otherwise the checks after MSG_SET would pass
    // even if the source ignored the data.
    ASSERT_EQ(Ask(session_, ICAP_PIXELTYPE, MSG_RESET).rc, TWRC_SUCCESS);
    ASSERT_EQ(Ask(session_, ICAP_XRESOLUTION, MSG_RESET).rc, TWRC_SUCCESS);
    ASSERT_EQ(session_.Ds(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &saved), TWRC_SUCCESS);
    EXPECT_EQ(Ask(session_, ICAP_PIXELTYPE, MSG_GETCURRENT).value, TWPT_RGB);
    EXPECT_EQ(Unfix(Ask(session_, ICAP_XRESOLUTION, MSG_GETCURRENT).value), 300);
    // Data that is not the source's, or damaged, changes nothing.
    auto* bytes = static_cast<uint8_t*>(GlobalLock(saved.hData));
    // Changes one byte for certain, since flipping all its bits can never give the same value.
    bytes[0] ^= 0xFF;
    GlobalUnlock(saved.hData);
    EXPECT_EQ(session_.Ds(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &saved), TWRC_FAILURE);
    EXPECT_EQ(session_.Condition(), TWCC_BADVALUE);
    // The same handle with a stated length of 4 bytes. The handle stays the test's own through all
    // these calls and is freed once, at the end.
    TW_CUSTOMDSDATA shortData{4, saved.hData};
    EXPECT_EQ(session_.Ds(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &shortData), TWRC_FAILURE);
    EXPECT_EQ(Ask(session_, ICAP_PIXELTYPE, MSG_GETCURRENT).value, TWPT_RGB);
    GlobalFree(saved.hData);
}

TEST_F(TwainSource, DialogWithoutADisplayScansAtOnceAndSaysSo) {
    if (std::getenv("QV70_TWAIN_DISPLAY") != nullptr) GTEST_SKIP() << "a display is there";
    ASSERT_NO_FATAL_FAILURE(Negotiate(Settings{TWPT_GRAY, false, 50, 50, 0, 0, 2, 2}, kNative));
    // With no display the source cannot show its dialog; it goes on with the negotiated settings
    // and reports the difference through TWRC_CHECKSTATUS, after which the transfer runs as usual.
    EXPECT_EQ(session_.Enable(true), TWRC_CHECKSTATUS);
    ASSERT_TRUE(session_.WaitFor(MSG_XFERREADY, kWaitMs));
    TwainImage image;
    EXPECT_EQ(session_.TransferNative(&image), TWRC_XFERDONE);
    // The settings-only dialog has nothing to fall back to.
    EXPECT_EQ(session_.EndTransfer(), 0);
    EXPECT_EQ(session_.Disable(), TWRC_SUCCESS);
    // Asked only after the disable, so the refusal is about the dialog and not about a scan still
    // in progress.
    EXPECT_EQ(session_.EnableSettingsOnly(), TWRC_FAILURE);
    EXPECT_EQ(session_.Condition(), TWCC_BUMMER);
}

TEST_F(TwainSource, EmptyFeederRefusesTheEnable) {
    ASSERT_EQ(session_.SetCap(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    // The refusal comes from the enable itself, before any MSG_XFERREADY, so the application need
    // not wait for a notice that would not arrive.
    EXPECT_EQ(session_.Enable(), TWRC_FAILURE);
    EXPECT_EQ(session_.Condition(), TWCC_NOMEDIA);
    // Still open (state 4): the flatbed scans.
    ASSERT_EQ(session_.SetCap(CAP_FEEDERENABLED, TWTY_BOOL, 0), TWRC_SUCCESS);
    // A failed enable must leave the source able to negotiate: the feeder is switched off and the
    // same session enables again.
    EXPECT_EQ(session_.Enable(), TWRC_SUCCESS);
}

TEST_F(TwainSource, AFailedFeederQueryIsNoEmptyFeeder) {
    ASSERT_EQ(session_.SetCap(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    VirtualSetFeederPages(gScanner, 1, 0);
    // The injected fault makes the query fail instead of answering. It must surface as
    // TWCC_OPERATIONERROR, because TWCC_NOMEDIA would tell the user to load paper that is already
    // there.
    VirtualFaultCheckCondition(gScanner, kOpModeSense, 1, kSenseHardwareError);
    EXPECT_EQ(session_.Enable(), TWRC_FAILURE);
    EXPECT_EQ(session_.Condition(), TWCC_OPERATIONERROR);
    VirtualClearFaults(gScanner);
    // Nothing but the fault has changed, so this success shows that the earlier refusal left no
    // lasting mark.
    EXPECT_EQ(session_.Enable(), TWRC_SUCCESS);
}

// Run in a process of its own with QV70_TWAIN_NO_SCANNER=1 (see CMakeLists.txt).
TEST(TwainNoScanner, OpenFailsWithTheDeviceOffline) {
    // The reverse of the skip in the other tests: each process either has a scanner or not, and
    // this test runs only without one.
    if (gScanner != nullptr) GTEST_SKIP() << "this process has a scanner";
    TwainSession session;
    std::string error;
    ASSERT_TRUE(session.OpenManager(&error)) << error;
    EXPECT_FALSE(session.OpenSource(&error));
    // The 1 is TWRC_FAILURE; the session puts the failed call, its return code and the condition
    // into the error text.
    EXPECT_NE(error.find("MSG_OPENDS: 1"), std::string::npos) << error;
    // The source fails the open with TWCC_CHECKDEVICEONLINE; wine's manager
    // keeps that to itself and reports its own TWCC_OPERATIONERROR.
    EXPECT_NE(error.find("condition 5"), std::string::npos) << error;
    // No baseline is needed as this test has its process to itself: a failed open must leave no
    // block at all.
    EXPECT_EQ(PlatformLiveBlocks(), 0u);
}

} // namespace
