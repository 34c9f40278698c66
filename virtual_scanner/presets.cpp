// Identity presets of the family and the scanner's lifetime.
#include <cstdio>
#include <cstring>
#include <new>

#include "virtual_internal.h"

namespace {

// A scanner is built from one row of the preset table, found by exact name. The row's strings,
// model and bed are copied into it, and the bed's pixel counts, highest vertical resolution and
// colour row spacing are worked out from them. VirtualCreate applies the row first, then puts the
// document, sensor, tables, run and faults into their starting state. VirtualSetIdentity can
// replace the strings later but not the model or bed, and VirtualDestroy detaches the scanner
// before freeing it.
constexpr int32_t kLongBed = 14000;
constexpr int32_t kLetterWidth = 8500;
constexpr int32_t kA4Width = 8260;
constexpr int32_t kA4Length = 11700;

// Behaviour follows the model number, not the product text. The rows rv95 and rv95-old differ only
// in name and revision, and the revision alone gives them different row spacing.
const VirtualPreset kPresets[] = {
    {"mk4810", "KORVA   ", "MK4810          ", "1.00", 1, kLetterWidth, kLongBed},
    {"mk4810-plus", "KORVA   ", "MK4810 PLUS 2.00", "2.00", 2, kLetterWidth, kLongBed},
    {"mk4810-plus-191", "KORVA   ", "MK4810 PLUS 1.91", "1.91", 2, kLetterWidth, kLongBed},
    {"mk4810-plus-190", "KORVA   ", "MK4810 PLUS 1.90", "1.90", 2, kLetterWidth, kLongBed},
    {"rv4", "KORVA   ", "RV4             ", "1.00", 3, kA4Width, kA4Length},
    {"rv95", "KORVA   ", "RV95            ", "3.00", 4, kA4Width, kA4Length},
    {"rv95-old", "KORVA   ", "RV95            ", "2.10", 4, kA4Width, kA4Length},
    {"rv8", "KORVA   ", "RV8             ", "1.00", 5, kA4Width, kA4Length},
    {"qx77p", "KORVA   ", "QX77P           ", "1.00", 7, kA4Width, kA4Length},
    {"tavrin-rv4", "TAVRIN  ", "RV4             ", "1.00", 3, kA4Width, kA4Length},
    {"flatbed-scanner", "GENERIC ", "Flatbed Scanner ", "1.00", 3, kA4Width, kA4Length},
    {"flatbed-dash", "GENERIC ", "Flatbed-Scanner ", "3.00", 4, kA4Width, kA4Length},
    {"pixa47781", "GENERIC ", "PIXA47781       ", "1.00", 7, kA4Width, kA4Length},
    {"flatbedscanner", "GENERIC ", "FlatbedScanner  ", "1.00", 7, kA4Width, kA4Length},
};
constexpr size_t kPresetCount = sizeof(kPresets) / sizeof(kPresets[0]);

const char* const* PresetNameList() {
    static const char* names[kPresetCount + 1] = {};
    // The first entry doubles as the "already filled" mark. The list is static, so the returned
    // pointer stays valid.
    if (!names[0]) {
        for (size_t i = 0; i < kPresetCount; ++i)
            names[i] = kPresets[i].name;
        names[kPresetCount] = nullptr;
    }
    return names;
}

// Fills a fixed-width field that has no terminator: "RV4" in 8 bytes gets five spaces, longer text
// is cut, and null gives all spaces.
void CopyPadded(char* dst, size_t size, const char* src) {
    size_t n = src ? strnlen(src, size) : 0;
    memset(dst, ' ', size);
    if (n) memcpy(dst, src, n);
}

// Model-4 devices of firmware generations below 3 carry the older sensor,
// whose colour rows lie 8 lines apart at 600 dpi; every other device has 4.
void SetRowSpacing(VirtualScanner* s) {
    // Only the first revision byte counts: on model 4, "2.10" gives 8 and "3.00" gives 4. A blank
    // revision also gives 8, since a space sorts below '3'.
    s->lineGap600 = (s->model == 4 && static_cast<signed char>(s->revision[0]) < '3') ? 8 : 4;
}

} // namespace

const VirtualPreset* FindPreset(const char* name) {
    if (!name) return nullptr;
    for (const VirtualPreset& p : kPresets)
        if (strcmp(p.name, name) == 0) return &p;
    return nullptr;
}

void ApplyPreset(VirtualScanner* s, const VirtualPreset* p) {
    s->preset = p;
    CopyPadded(s->vendor, sizeof(s->vendor), p->vendor);
    CopyPadded(s->product, sizeof(s->product), p->product);
    CopyPadded(s->revision, sizeof(s->revision), p->revision);
    s->model = p->model;
    s->bedWidth = p->bedWidth;
    s->bedLength = p->bedLength;
    // Thousandths of an inch become pixels, rounded to the nearest: a width of 8500 gives 5100
    // columns at 600 dpi.
    s->bedColumns600 = (p->bedWidth * kOpticalDpi + 500) / 1000;
    s->bedLines600 = (p->bedLength * kOpticalDpi + 500) / 1000;
    s->maxYResolution = (p->model == 4 || p->model == 7) ? 1200 : 600;
    // Must follow the copying of model and revision, which it reads.
    SetRowSpacing(s);
}

const char* const* VirtualPresetNames() {
    return PresetNameList();
}

const char* VirtualPresetDescription(const char* preset) {
    // One static buffer serves every call, so the next successful call overwrites the text
    // returned before.
    static char text[160];
    const VirtualPreset* p = FindPreset(preset);
    if (!p) return nullptr;
    snprintf(text, sizeof(text), "%s: \"%s\" \"%s\" \"%s\", model %d, bed %d x %d", p->name,
             p->vendor, p->product, p->revision, p->model, static_cast<int>(p->bedWidth),
             static_cast<int>(p->bedLength));
    return text;
}

VirtualScanner* VirtualCreate(const char* preset) {
    const VirtualPreset* p = FindPreset(preset);
    if (!p) return nullptr;
    VirtualScanner* s = new (std::nothrow) VirtualScanner();
    if (!s) return nullptr;
    ApplyPreset(s, p);
    ResetDocument(s);
    s->feederPages = 0;
    s->feederPageLength = 0;
    s->uneven = false;
    BuildSensor(s);
    s->buttonPressed = false;
    s->feederSource = false;
    s->optionOn = false;
    s->sourceMode = 1;
    s->optionMode = 1;
    s->lastAbortByte = 0;
    s->window = VirtualWindow{};
    ResetTables(s);
    // Until a SCAN sets this, HandleReadImage answers with a sequence error.
    s->run.started = false;
    s->run.active = false;
    s->run.finished = false;
    s->run.aborted = false;
    s->linesPerSecond = 0;
    s->bufferBytes = 0;
    ResetFaults(&s->faults);
    memset(s->pendingSense, 0, sizeof(s->pendingSense));
    return s;
}

void VirtualDestroy(VirtualScanner* scanner) {
    if (!scanner) return;
    // Clears the provider's slots first, so a later command on that digit finds null and fails
    // instead of using freed memory.
    DetachEverywhere(scanner);
    delete scanner;
}

void VirtualSetIdentity(VirtualScanner* s, const char* vendor, const char* product,
                        const char* revision) {
    if (!s) return;
    if (vendor) CopyPadded(s->vendor, sizeof(s->vendor), vendor);
    if (product) CopyPadded(s->product, sizeof(s->product), product);
    if (revision) CopyPadded(s->revision, sizeof(s->revision), revision);
    // A new revision can change the spacing on model 4. A scan already running keeps the gap it
    // computed at its start.
    SetRowSpacing(s);
}
