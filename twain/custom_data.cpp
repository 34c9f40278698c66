// A tagged copy of the settings; one given back is checked value by value
// before it is taken.
#include "custom_data.h"

#include <cstring>

#include "ds_memory.h"

namespace {

// Packs the source's settings into a handle for the application and takes them back later.
// GetCustomData writes a Saved block of tag, size and settings; SetCustomData copies such a block
// out, compares tag and size, and lets Valid test the values against the model now open. The live
// settings change only after every test has passed.
constexpr char kTag[8] = {'Q', 'V', '7', '0', 'D', 'S', '0', '1'};

struct Saved {
    char tag[8];
    uint32_t size;
    ScanSettings settings;
};

// Settings saved with a larger bed or a higher resolution limit can fail here. The area must not
// be empty: with a bedWidth of 8500, left may be at most 8499, and right then has to be 8500.
// fileName needs a null within its array, or string reads would run past it.
bool Valid(const ScanSettings& s, const ScannerModel& m) {
    auto within = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    return s.pixelType <= TWPT_RGB && s.bitDepthReduction <= TWBR_HALFTONE &&
           within(s.xResolution, kMinResolution, m.maxResolution) &&
           within(s.yResolution, kMinResolution, m.maxResolution) &&
           (s.units == TWUN_INCHES || s.units == TWUN_CENTIMETERS || s.units == TWUN_PIXELS) &&
           within(s.left, 0, m.bedWidth - 1) && within(s.right, s.left + 1, m.bedWidth) &&
           within(s.top, 0, m.bedLength - 1) && within(s.bottom, s.top + 1, m.bedLength) &&
           within(s.brightness, -kTwainLevelRange, kTwainLevelRange) &&
           within(s.contrast, -kTwainLevelRange, kTwainLevelRange) && s.xferMech <= TWSX_MEMORY &&
           (s.xferCount == -1 || s.xferCount > 0) &&
           (s.fileFormat == TWFF_BMP || s.fileFormat == TWFF_TIFF) &&
           std::memchr(s.fileName, '\0', sizeof s.fileName) != nullptr;
}

} // namespace

TW_UINT16 GetCustomData(DataSource* ds, TW_CUSTOMDSDATA* data) {
    if (data == nullptr) return Fail(TWCC_BADVALUE);
    TW_HANDLE handle = AllocHandle(sizeof(Saved));
    void* p = LockHandle(handle);
    if (p == nullptr) {
        FreeHandle(handle);
        return Fail(TWCC_LOWMEMORY);
    }
    Saved saved{};
    std::memcpy(saved.tag, kTag, sizeof kTag);
    saved.size = sizeof saved;
    saved.settings = ds->settings;
    std::memcpy(p, &saved, sizeof saved);
    UnlockHandle(handle);
    data->InfoLength = sizeof saved;
    data->hData = handle;
    return TWRC_SUCCESS;
}

TW_UINT16 SetCustomData(DataSource* ds, const TW_CUSTOMDSDATA* data) {
    if (data == nullptr || data->hData == nullptr || data->InfoLength != sizeof(Saved))
        return Fail(TWCC_BADVALUE);
    const void* p = GlobalLock(data->hData); // the application's own handle
    if (p == nullptr) return Fail(TWCC_BADVALUE);
    Saved saved;
    // InfoLength is only the caller's word, so the block's real size is measured before the copy;
    // GlobalSize may exceed the size asked for, hence >=.
    bool sized = GlobalSize(data->hData) >= sizeof saved;
    if (sized) std::memcpy(&saved, p, sizeof saved);
    GlobalUnlock(data->hData);
    if (!sized || std::memcmp(saved.tag, kTag, sizeof kTag) != 0 || saved.size != sizeof saved ||
        !Valid(saved.settings, ds->model))
        return Fail(TWCC_BADVALUE);
    ds->settings = saved.settings;
    ds->prepared = false;
    return TWRC_SUCCESS;
}
