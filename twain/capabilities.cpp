// Each capability is described once (its item type, its container for
// MSG_GET, its current and default values and what may be done with it);
// the messages are answered from that description, and MSG_SET goes
// through one setter per capability.
#include "capabilities.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "ds_memory.h"
#include "scanner_queries.h"

namespace {

// Support masks double as the answer to MSG_QUERYSUPPORT and as the gate in MessageAllowed, so
// dropping a bit here both hides the operation and refuses it.
constexpr TW_INT32 kAll = TWQC_GET | TWQC_SET | TWQC_GETDEFAULT | TWQC_GETCURRENT | TWQC_RESET;
constexpr TW_INT32 kReadOnly = TWQC_GET | TWQC_GETDEFAULT | TWQC_GETCURRENT;

// The list handed out for CAP_SUPPORTEDCAPS. It is separate from the switch in Describe, and
// nothing ties the two together: a capability added to one must be added to the other, or it is
// advertised and then refused, or answered without being listed.
const TW_UINT16 kSupported[] = {
    CAP_XFERCOUNT,       ICAP_COMPRESSION,       ICAP_PIXELTYPE,         ICAP_UNITS,
    ICAP_XFERMECH,       CAP_FEEDERENABLED,      CAP_FEEDERLOADED,       CAP_SUPPORTEDCAPS,
    CAP_AUTOFEED,        CAP_INDICATORS,         CAP_UICONTROLLABLE,     CAP_DEVICEONLINE,
    ICAP_BRIGHTNESS,     ICAP_CONTRAST,          ICAP_IMAGEFILEFORMAT,   ICAP_PHYSICALWIDTH,
    ICAP_PHYSICALHEIGHT, ICAP_XNATIVERESOLUTION, ICAP_YNATIVERESOLUTION, ICAP_XRESOLUTION,
    ICAP_YRESOLUTION,    ICAP_BITORDER,          ICAP_PIXELFLAVOR,       ICAP_PLANARCHUNKY,
    ICAP_BITDEPTH,       ICAP_BITDEPTHREDUCTION, CAP_ENABLEDSUIONLY,     CAP_CUSTOMDSDATA,
};

// The container form a capability takes for MSG_GET; MSG_GETCURRENT and MSG_GETDEFAULT shrink an
// enumeration or range to a one-value.
enum Shape { kOne, kEnum, kRange, kArray };

// Values are kept as raw 32-bit item patterns whatever the type is, so a TWTY_FIX32 field holds
// the bits made by Fix and must go through Unfix before any comparison or arithmetic.
struct CapView {
    TW_UINT16 type = TWTY_UINT16;
    Shape shape = kOne;
    std::vector<TW_UINT32> items; // kEnum, kArray
    TW_UINT32 current = 0, def = 0;
    TW_UINT32 min = 0, max = 0, step = 0; // kRange
    // Settable unless Describe says otherwise, so a new read-only capability has to replace this,
    // as oneValue does.
    TW_INT32 support = kAll;
};

// The bits are copied, not converted. TW_FIX32 stores the signed whole part first and the fraction
// in 65536ths after it, so on a little-endian machine 150.5 becomes 0x80000096: 150 in the low
// half and 0x8000 in the high half. Such patterns do not sort like the numbers they stand for.
TW_UINT32 Fix(double value) {
    TW_FIX32 fix = ToFix32(value);
    TW_UINT32 bits;
    std::memcpy(&bits, &fix, sizeof bits);
    return bits;
}

double Unfix(TW_UINT32 bits) {
    TW_FIX32 fix;
    std::memcpy(&fix, &bits, sizeof fix);
    return FromFix32(fix);
}

size_t ItemSize(TW_UINT16 type) {
    switch (type) {
    case TWTY_INT8:
    case TWTY_UINT8:
        return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL:
        return 2;
    // The 32-bit types used here, TWTY_INT32 and TWTY_FIX32, end up in this branch, and so does an
    // unknown type read from an application's container.
    default:
        return 4;
    }
}

void PutItem(uint8_t* at, TW_UINT16 type, TW_UINT32 value) {
    std::memcpy(at, &value, ItemSize(type)); // little-endian: the low bytes
}

// Gray and RGB both give 8; only TWPT_BW gives 1.
int32_t OneBitOrEight(const ScanSettings& s) {
    return s.pixelType == TWPT_BW ? 1 : 8;
}

// The description of cap, false for one the source does not offer.
bool Describe(const DataSource& ds, TW_UINT16 cap, CapView* v) {
    // Cases fill in only what differs from the defaults of CapView, so v must be freshly
    // constructed; a reused one would keep the shape, type or support of the previous capability.
    // When the result is false, v has not been touched.
    const ScanSettings& s = ds.settings;
    const ScannerModel& m = ds.model;
    // With the items 0 and 1 in this order, the index of the current or default item equals its
    // value.
    auto boolEnum = [v](bool current, bool def) {
        v->type = TWTY_BOOL;
        v->shape = kEnum;
        v->items = {0, 1};
        v->current = current;
        v->def = def;
    };
    // Besides the value, this makes the capability read-only, so MSG_SET and MSG_RESET are refused
    // before SetValue is reached.
    auto oneValue = [v](TW_UINT16 type, TW_UINT32 value) {
        v->type = type;
        v->shape = kOne;
        v->current = v->def = value;
        v->support = kReadOnly;
    };
    switch (cap) {
    case CAP_XFERCOUNT:
        v->type = TWTY_INT16;
        // The cast keeps a count of -1 as 0xFFFF, the same pattern as the default below, rather
        // than 0xFFFFFFFF.
        v->current = static_cast<TW_UINT16>(s.xferCount);
        v->def = 0xFFFF;
        return true;
    case ICAP_COMPRESSION:
        v->shape = kEnum;
        // Current and default stay at zero, which is the value of TWCP_NONE.
        v->items = {TWCP_NONE};
        return true;
    case ICAP_PIXELTYPE:
        v->shape = kEnum;
        v->items = {TWPT_BW, TWPT_GRAY, TWPT_RGB};
        v->current = s.pixelType;
        v->def = TWPT_GRAY;
        return true;
    case ICAP_BITDEPTH:
        v->shape = kEnum;
        // The list follows the pixel type in force: with TWPT_BW it offers just 1, otherwise just
        // 8. Changing ICAP_PIXELTYPE therefore changes what a later set of the bit depth accepts.
        v->items = {static_cast<TW_UINT32>(OneBitOrEight(s))};
        v->current = v->def = v->items[0];
        return true;
    case ICAP_BITDEPTHREDUCTION:
        v->shape = kEnum;
        v->items = {TWBR_THRESHOLD, TWBR_HALFTONE};
        v->current = s.bitDepthReduction;
        v->def = TWBR_THRESHOLD;
        return true;
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION:
        v->type = TWTY_FIX32;
        v->shape = kRange;
        v->min = Fix(kMinResolution);
        v->max = Fix(m.maxResolution);
        v->step = Fix(1);
        v->current = Fix(cap == ICAP_XRESOLUTION ? s.xResolution : s.yResolution);
        v->def = Fix(100);
        return true;
    case ICAP_XNATIVERESOLUTION:
        oneValue(TWTY_FIX32, Fix(600));
        return true;
    case ICAP_YNATIVERESOLUTION:
        oneValue(TWTY_FIX32, Fix(m.maxResolution));
        return true;
    case ICAP_UNITS:
        v->shape = kEnum;
        v->items = {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS};
        v->current = s.units;
        v->def = TWUN_INCHES;
        return true;
    case ICAP_PHYSICALWIDTH:
        // Worked out from the settings at each call, so the answer can differ between calls
        // although the capability is read-only.
        oneValue(TWTY_FIX32, Fix(ToUnits(s, m.bedWidth, true)));
        return true;
    case ICAP_PHYSICALHEIGHT:
        oneValue(TWTY_FIX32, Fix(ToUnits(s, m.bedLength, false)));
        return true;
    case ICAP_BRIGHTNESS:
    case ICAP_CONTRAST:
        v->type = TWTY_FIX32;
        v->shape = kRange;
        v->min = Fix(-kTwainLevelRange);
        v->max = Fix(kTwainLevelRange);
        v->step = Fix(1);
        v->current = Fix(cap == ICAP_BRIGHTNESS ? s.brightness : s.contrast);
        v->def = Fix(0);
        return true;
    case ICAP_XFERMECH:
        v->shape = kEnum;
        v->items = {TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY};
        v->current = s.xferMech;
        v->def = TWSX_NATIVE;
        return true;
    case ICAP_IMAGEFILEFORMAT:
        v->shape = kEnum;
        v->items = {TWFF_TIFF, TWFF_BMP};
        v->current = s.fileFormat;
        v->def = TWFF_BMP;
        return true;
    case CAP_FEEDERENABLED:
        boolEnum(s.feederEnabled, false);
        return true;
    case CAP_AUTOFEED:
        boolEnum(s.autoFeed, true);
        return true;
    case CAP_INDICATORS:
        boolEnum(s.indicators, true);
        return true;
    case CAP_FEEDERLOADED: {
        ClientError error;
        // Anything but 1, a failed query included, is reported as not loaded, and the error is
        // dropped. Because Describe runs before the message is looked at, even MSG_QUERYSUPPORT
        // makes this query.
        oneValue(TWTY_BOOL, FeederLoaded(&error) == 1);
        return true;
    }
    case CAP_UICONTROLLABLE:
    case CAP_ENABLEDSUIONLY:
    case CAP_CUSTOMDSDATA:
        oneValue(TWTY_BOOL, 1);
        return true;
    case CAP_DEVICEONLINE: {
        ClientError error;
        oneValue(TWTY_BOOL, FeederLoaded(&error) >= 0); // any answer of the device
        return true;
    }
    case ICAP_BITORDER:
        oneValue(TWTY_UINT16, TWBO_MSBFIRST);
        return true;
    case ICAP_PIXELFLAVOR:
        oneValue(TWTY_UINT16, TWPF_CHOCOLATE);
        return true;
    case ICAP_PLANARCHUNKY:
        oneValue(TWTY_UINT16, TWPC_CHUNKY);
        return true;
    case CAP_SUPPORTEDCAPS:
        v->shape = kArray;
        v->items.assign(std::begin(kSupported), std::end(kSupported));
        v->support = TWQC_GET;
        return true;
    default:
        return false;
    }
}

bool InList(const CapView& v, TW_UINT32 value) {
    for (TW_UINT32 item : v.items)
        if (item == value) return true;
    return false;
}

// Sets cap to value (the item as the container held it). TWRC_SUCCESS,
// TWRC_CHECKSTATUS when the value was rounded, or a failure.
TW_UINT16 SetValue(DataSource* ds, TW_UINT16 cap, const CapView& v, TW_UINT32 value) {
    ScanSettings& s = ds->settings;
    // Booleans skip the list because any nonzero value is taken as true. For the other
    // enumerations this check comes before the casts to 16 bits below, so a larger number cannot
    // be cut down into a listed one.
    if (v.shape == kEnum && v.type != TWTY_BOOL && !InList(v, value)) return Fail(TWCC_BADVALUE);
    switch (cap) {
    case CAP_XFERCOUNT: {
        // Minus one arrives as 0xFFFFFFFF from a signed container but as 0xFFFF from a reset;
        // masking to 16 bits makes both -1. Zero and -2 or lower are refused, which leaves -1 and
        // 1 to 32767.
        TW_INT16 count = static_cast<TW_INT16>(value & 0xFFFF);
        if (count == 0 || count < -1) return Fail(TWCC_BADVALUE);
        s.xferCount = count;
        return TWRC_SUCCESS;
    }
    case ICAP_COMPRESSION:
    case ICAP_BITDEPTH:
        return TWRC_SUCCESS; // the one value offered
    case ICAP_IMAGEFILEFORMAT:
        s.fileFormat = static_cast<TW_UINT16>(value);
        return TWRC_SUCCESS;
    case ICAP_PIXELTYPE:
        s.pixelType = static_cast<TW_UINT16>(value);
        return TWRC_SUCCESS;
    case ICAP_BITDEPTHREDUCTION:
        s.bitDepthReduction = static_cast<TW_UINT16>(value);
        return TWRC_SUCCESS;
    case ICAP_UNITS:
        s.units = static_cast<TW_UINT16>(value);
        return TWRC_SUCCESS;
    case ICAP_XFERMECH:
        s.xferMech = static_cast<TW_UINT16>(value);
        return TWRC_SUCCESS;
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION:
    case ICAP_BRIGHTNESS:
    case ICAP_CONTRAST: {
        double wanted = Unfix(value);
        // The limits are inclusive and are tested before rounding, as numbers rather than as
        // fixed-point bits.
        if (wanted < Unfix(v.min) || wanted > Unfix(v.max)) return Fail(TWCC_BADVALUE);
        int32_t whole = static_cast<int32_t>(std::lround(wanted));
        if (cap == ICAP_XRESOLUTION) s.xResolution = whole;
        if (cap == ICAP_YRESOLUTION) s.yResolution = whole;
        if (cap == ICAP_BRIGHTNESS) s.brightness = whole;
        if (cap == ICAP_CONTRAST) s.contrast = whole;
        // A request for 150.4 dpi stores 150 and returns TWRC_CHECKSTATUS, which tells the
        // application to read back the value; 150 exactly returns TWRC_SUCCESS.
        return whole == wanted ? TWRC_SUCCESS : TWRC_CHECKSTATUS;
    }
    case CAP_FEEDERENABLED:
        s.feederEnabled = value != 0;
        return TWRC_SUCCESS;
    case CAP_AUTOFEED:
        s.autoFeed = value != 0;
        return TWRC_SUCCESS;
    case CAP_INDICATORS:
        s.indicators = value != 0;
        return TWRC_SUCCESS;
    default:
        // Read-only capabilities are turned away earlier by MessageAllowed, so this catches one
        // described as settable that has no setter here.
        return Fail(TWCC_CAPBADOPERATION);
    }
}

// A container for the application, or null when there is no memory.
TW_HANDLE MakeContainer(const CapView& v, Shape shape, TW_UINT32 value) {
    size_t item = ItemSize(v.type);
    // The variable-length containers are measured from the offset of ItemList, since the structure
    // itself already includes one placeholder item. Three 16-bit items need the header plus 6
    // bytes.
    size_t bytes = shape == kOne     ? sizeof(TW_ONEVALUE)
                   : shape == kRange ? sizeof(TW_RANGE)
                   : shape == kEnum  ? offsetof(TW_ENUMERATION, ItemList) + item * v.items.size()
                                     : offsetof(TW_ARRAY, ItemList) + item * v.items.size();
    TW_HANDLE handle = AllocHandle(bytes);
    uint8_t* p = static_cast<uint8_t*>(LockHandle(handle));
    if (p == nullptr) {
        FreeHandle(handle);
        return nullptr;
    }
    if (shape == kOne) {
        // The whole structure is written with a zero item first, so that the bytes above an 8- or
        // 16-bit value are defined.
        TW_ONEVALUE one{v.type, 0};
        std::memcpy(p, &one, sizeof one);
        PutItem(p + offsetof(TW_ONEVALUE, Item), v.type, value);
    } else if (shape == kRange) {
        // The fields are in the order of TW_RANGE, where the default comes before the current
        // value. The value argument is used for a one-value only.
        TW_RANGE range{v.type, v.min, v.max, v.step, v.def, v.current};
        std::memcpy(p, &range, sizeof range);
    } else if (shape == kEnum) {
        TW_ENUMERATION head{};
        head.ItemType = v.type;
        head.NumItems = static_cast<TW_UINT32>(v.items.size());
        for (size_t i = 0; i < v.items.size(); ++i) {
            // The container names its current and default items by index, not by value. With
            // TWPT_GRAY current in the list BW, GRAY, RGB the index is 1; a value missing from the
            // list would leave index 0.
            if (v.items[i] == v.current) head.CurrentIndex = static_cast<TW_UINT32>(i);
            if (v.items[i] == v.def) head.DefaultIndex = static_cast<TW_UINT32>(i);
        }
        // Copying stops at ItemList, because the items are packed at their own size by the loop
        // that follows.
        std::memcpy(p, &head, offsetof(TW_ENUMERATION, ItemList));
        for (size_t i = 0; i < v.items.size(); ++i)
            PutItem(p + offsetof(TW_ENUMERATION, ItemList) + i * item, v.type, v.items[i]);
    } else {
        TW_ARRAY head{};
        head.ItemType = v.type;
        head.NumItems = static_cast<TW_UINT32>(v.items.size());
        std::memcpy(p, &head, offsetof(TW_ARRAY, ItemList));
        for (size_t i = 0; i < v.items.size(); ++i)
            PutItem(p + offsetof(TW_ARRAY, ItemList) + i * item, v.type, v.items[i]);
    }
    UnlockHandle(handle);
    return handle;
}

// On success the handle passes to the application, which by the TWAIN rules frees it. ConType must
// name the same shape MakeContainer built, as it is all the reader has to interpret the memory. On
// failure cap is left as it was.
TW_UINT16 Answer(TW_CAPABILITY* cap, const CapView& v, Shape shape, TW_UINT32 value) {
    TW_HANDLE handle = MakeContainer(v, shape, value);
    if (handle == nullptr) return Fail(TWCC_LOWMEMORY);
    cap->ConType = shape == kOne     ? TWON_ONEVALUE
                   : shape == kRange ? TWON_RANGE
                   : shape == kEnum  ? TWON_ENUMERATION
                                     : TWON_ARRAY;
    cap->hContainer = handle;
    return TWRC_SUCCESS;
}

// The value an application's container sets: a one-value item, or the
// current item of an enumeration or range. false when it holds none.
bool ReadSetValue(const TW_CAPABILITY* cap, const CapView& v, TW_UINT32* value) {
    const uint8_t* p = static_cast<const uint8_t*>(LockHandle(cap->hContainer));
    if (p == nullptr) return false;
    // The container's own size, where the handle tells it: nothing is read
    // beyond it whatever its header claims.
    const size_t size = GlobalSize(cap->hContainer);
    // GlobalSize returns 0 when it cannot tell the size, and in that case the length checks are
    // passed over.
    auto fits = [size](size_t bytes) { return size == 0 || bytes <= size; };
    bool ok = false;
    TW_UINT16 type = 0;
    if (fits(sizeof type)) std::memcpy(&type, p, sizeof type);
    size_t item = ItemSize(type);
    // Only the width is compared, not the type, so a TWTY_UINT16 item may set a TWTY_BOOL
    // capability, while a 16-bit item for a TWTY_FIX32 one is refused.
    if (fits(sizeof type) && ItemSize(v.type) == item) {
        *value = 0;
        if (cap->ConType == TWON_ONEVALUE && fits(sizeof(TW_ONEVALUE))) {
            std::memcpy(value, p + offsetof(TW_ONEVALUE, Item), item);
            ok = true;
        } else if (cap->ConType == TWON_ENUMERATION && fits(offsetof(TW_ENUMERATION, ItemList))) {
            TW_ENUMERATION head;
            std::memcpy(&head, p, offsetof(TW_ENUMERATION, ItemList));
            // The end of the chosen item, not of the whole list: for index 2 and 16-bit items it
            // lies 6 bytes past the start of ItemList.
            size_t end =
                offsetof(TW_ENUMERATION, ItemList) + (head.CurrentIndex + size_t{1}) * item;
            // The bound on NumItems also keeps CurrentIndex small, so the sum above cannot have
            // wrapped when it is compared with the size.
            if (head.CurrentIndex < head.NumItems && head.NumItems < 4096 && fits(end)) {
                std::memcpy(
                    value, p + offsetof(TW_ENUMERATION, ItemList) + head.CurrentIndex * item, item);
                ok = true;
            }
        } else if (cap->ConType == TWON_RANGE && fits(sizeof(TW_RANGE))) {
            // The application's own limits and step are ignored; SetValue checks the current value
            // against the limits from Describe.
            TW_RANGE range;
            std::memcpy(&range, p, sizeof range);
            *value = range.CurrentValue;
            ok = true;
        }
        // A signed 16-bit item keeps its sign in 32 bits.
        if (ok && item == 2 && type == TWTY_INT16)
            *value = static_cast<TW_UINT32>(static_cast<int32_t>(static_cast<int16_t>(*value)));
    }
    // Every path after a successful lock comes through here, so an early return added above would
    // leave the handle locked.
    UnlockHandle(cap->hContainer);
    return ok;
}

bool MessageAllowed(TW_INT32 support, TW_UINT16 msg) {
    switch (msg) {
    case MSG_GET:
        return support & TWQC_GET;
    case MSG_GETCURRENT:
        return support & TWQC_GETCURRENT;
    case MSG_GETDEFAULT:
        return support & TWQC_GETDEFAULT;
    case MSG_SET:
        return support & TWQC_SET;
    case MSG_RESET:
        return support & TWQC_RESET;
    case MSG_QUERYSUPPORT:
        return true;
    default:
        return false;
    }
}

} // namespace

// The order of the checks decides which condition code is reported: an unknown capability first,
// then a message it does not support, then the wrong state. Setting a read-only capability thus
// gives TWCC_CAPBADOPERATION even while the source is enabled.
TW_UINT16 NegotiateCapability(DataSource* ds, TW_UINT16 msg, TW_CAPABILITY* cap) {
    if (cap == nullptr) return Fail(TWCC_BADVALUE);
    CapView v;
    if (!Describe(*ds, cap->Cap, &v)) return Fail(TWCC_CAPUNSUPPORTED);
    if (!MessageAllowed(v.support, msg)) return Fail(TWCC_CAPBADOPERATION);
    // Settings change only before the source is enabled.
    if ((msg == MSG_SET || msg == MSG_RESET) && ds->state != kStateOpen) return Fail(TWCC_SEQERROR);
    switch (msg) {
    case MSG_QUERYSUPPORT: {
        // The reply is a 32-bit mask whatever the capability's own type, hence a separate view
        // that lends only its item type.
        CapView query;
        query.type = TWTY_INT32;
        return Answer(cap, query, kOne, static_cast<TW_UINT32>(v.support));
    }
    case MSG_GET:
        return Answer(cap, v, v.shape, v.current);
    case MSG_GETCURRENT:
        if (v.shape == kArray) return Answer(cap, v, kArray, 0);
        return Answer(cap, v, kOne, v.current);
    case MSG_GETDEFAULT:
        if (v.shape == kArray) return Answer(cap, v, kArray, 0);
        return Answer(cap, v, kOne, v.def);
    case MSG_RESET: {
        // The default takes the same route as a value from the application, so it has to pass the
        // same checks in SetValue.
        TW_UINT16 rc = SetValue(ds, cap->Cap, v, v.def);
        if (rc == TWRC_FAILURE) return rc;
        // The first view was taken before the change and still holds the old current value, so the
        // capability is described anew for the reply.
        CapView now;
        Describe(*ds, cap->Cap, &now);
        return Answer(cap, now, now.shape, now.current);
    }
    case MSG_SET: {
        TW_UINT32 value = 0;
        // The container is only read here, and its handle stays with the application.
        if (cap->hContainer == nullptr || !ReadSetValue(cap, v, &value)) return Fail(TWCC_BADVALUE);
        return SetValue(ds, cap->Cap, v, value);
    }
    default:
        return Fail(TWCC_CAPBADOPERATION);
    }
}
