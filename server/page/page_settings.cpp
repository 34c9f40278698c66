// Reading a scan page job's settings from JSON.
#include "page/page_settings.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "ocr_languages.h"
#include "page_recognition.h"
#include "qv70_32.h"

namespace {

using nlohmann::json;

// Turns a job's JSON body into settings checked against the scanner model, and settings into a
// scan request. ParsePageJob fills a local copy with defaults, lets the Read helpers overwrite
// what the body names, and hands the copy to the caller only once every check has passed. To those
// helpers an absent key is a success that keeps the default; a bad value goes through Refuse,
// which stores the reason and returns false, and that false is passed straight up. The order of
// the checks counts, as later ones use the mode, resolution, source and format read before them.
bool Refuse(std::string* reason, std::string text) {
    *reason = std::move(text);
    return false;
}

// A whole number within [low, high] at key; absent leaves *value.
bool ReadInteger(const json& body, const char* key, int32_t low, int32_t high, int32_t* value,
                 std::string* reason) {
    auto it = body.find(key);
    if (it == body.end()) return true;
    if (!it->is_number_integer())
        return Refuse(reason, std::string(key) + " must be a whole number");
    // A large unsigned number would turn negative in the cast: 2^64 - 1 would become -1 and pass
    // as a brightness. Capping it at 2^40 first keeps it positive and still above any int32_t
    // limit, so the range test refuses it.
    long long v =
        it->is_number_unsigned()
            ? static_cast<long long>(std::min<uint64_t>(it->get<uint64_t>(), uint64_t{1} << 40))
            : it->get<long long>();
    if (v < low || v > high)
        return Refuse(reason, std::string(key) + " must lie from " + std::to_string(low) + " to " +
                                  std::to_string(high));
    *value = static_cast<int32_t>(v);
    return true;
}

// An explicit null is not the same as an absent key: it is found, is no string and is refused.
bool ReadString(const json& body, const char* key, std::string* value, std::string* reason) {
    auto it = body.find(key);
    if (it == body.end()) return true;
    if (!it->is_string()) return Refuse(reason, std::string(key) + " must be a string");
    *value = it->get<std::string>();
    return true;
}

// Names must match exactly, including case. *mode is left alone when none does.
bool ReadMode(const std::string& name, int32_t* mode) {
    static const struct {
        const char* name;
        int32_t mode;
    } kModes[] = {{"lineart", KOR_MODE_LINEART},
                  {"halftone", KOR_MODE_HALFTONE},
                  {"gray", KOR_MODE_GRAY},
                  {"color", KOR_MODE_COLOR}};
    for (const auto& m : kModes)
        if (name == m.name) {
            *mode = m.mode;
            return true;
        }
    return false;
}

bool ReadArea(const json& body, const ScannerModel& model, PageJobSettings* s,
              std::string* reason) {
    auto it = body.find("area");
    if (it == body.end()) return true;
    if (!it->is_object()) return Refuse(reason, "area must be an object");
    for (const auto& [key, value] : it->items()) {
        (void)value;
        // Only the first 32 characters of the key go into the message, so a huge key in the body
        // cannot make a huge reason.
        if (key != "left" && key != "top" && key != "width" && key != "height")
            return Refuse(reason, "unknown area key " + key.substr(0, 32));
    }
    // Limits well above any bed, so the sums below cannot overflow.
    constexpr int32_t kLimit = 1000000;
    // A side that is not given keeps its default, which is the whole bed. On a bed 8500 wide, an
    // area of just "left": 500 keeps width 8500, reaches 9000 and is refused below, so moving the
    // left edge calls for a width too.
    if (!ReadInteger(*it, "left", 0, kLimit, &s->left, reason) ||
        !ReadInteger(*it, "top", 0, kLimit, &s->top, reason) ||
        !ReadInteger(*it, "width", 1, kLimit, &s->width, reason) ||
        !ReadInteger(*it, "height", 1, kLimit, &s->height, reason))
        return false;
    if (s->left + s->width > model.bedWidth || s->top + s->height > model.bedLength)
        return Refuse(reason, "the area does not lie on the bed, which is " +
                                  std::to_string(model.bedWidth) + " x " +
                                  std::to_string(model.bedLength) + " thousandths of an inch");
    return true;
}

// "JPEG holds gray or colour images only": the depths a format holds.
std::string DepthRefusal(const FormatInfo& info) {
    std::string text;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (const char* c = info.apiName; *c; ++c)
        text += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    std::string kinds;
    const struct {
        uint8_t depth;
        const char* kind;
    } kKinds[] = {{kDepth1, "lineart"}, {kDepth8, "gray"}, {kDepth24, "colour"}};
    // The depths field is a set of bits, so one format can name several kinds; they are joined in
    // the table's order, as in "lineart or gray".
    for (const auto& k : kKinds)
        if (info.depths & k.depth) kinds += std::string(kinds.empty() ? "" : " or ") + k.kind;
    return text + " holds " + kinds + " images only";
}

} // namespace

std::vector<int32_t> PageResolutions(const ScannerModel& model) {
    return OfferedResolutions(model);
}

bool ParsePageJob(const char* text, size_t size, const ScannerModel& model,
                  PageJobSettings* settings, std::string* reason) {
    // The braces zero every field without a default of its own, so the area starts at the bed's
    // corner, brightness and contrast are neutral, and preview, feeder and skipBlank are off.
    PageJobSettings s{};
    s.scanMode = KOR_MODE_GRAY;
    s.resolution = kDefaultResolution;
    s.width = model.bedWidth;
    s.height = model.bedLength;
    s.format = kFormatPng;

    json body = json::parse(text, text + size, nullptr, false);
    if (body.is_discarded()) return Refuse(reason, "the body is not JSON");
    if (!body.is_object()) return Refuse(reason, "the body must be a JSON object");

    static const char* const kKeys[] = {"preview", "mode",       "resolution", "source",
                                        "area",    "brightness", "contrast",   "format",
                                        "ocr",     "skipBlank"};
    // Unknown keys are refused rather than ignored, so a misspelt "resolutoin" gives an error
    // instead of a scan at the default. A new setting must be added to kKeys as well as read
    // below.
    for (const auto& [key, value] : body.items()) {
        (void)value;
        bool known = false;
        for (const char* k : kKeys)
            known = known || key == k;
        if (!known) return Refuse(reason, "unknown key " + key.substr(0, 32));
    }

    if (auto it = body.find("preview"); it != body.end()) {
        if (!it->is_boolean()) return Refuse(reason, "preview must be true or false");
        s.preview = it->get<bool>();
    }
    std::string mode = "gray";
    if (!ReadString(body, "mode", &mode, reason)) return false;
    if (!ReadMode(mode, &s.scanMode))
        return Refuse(reason, "mode must be lineart, halftone, gray or color");

    if (s.preview) {
        // A preview is the whole bed, quick: only its mode may be chosen.
        for (const auto& [key, value] : body.items()) {
            (void)value;
            if (key != "preview" && key != "mode")
                return Refuse(reason, "a preview takes no " + key);
        }
        if (s.scanMode != KOR_MODE_GRAY && s.scanMode != KOR_MODE_COLOR)
            return Refuse(reason, "a preview is gray or color");
        // The rest of a preview comes from the defaults above: whole bed, flatbed and PNG. The
        // early return is sound only because the loop has refused every key that is read further
        // down.
        s.resolution = kPreviewResolution;
        *settings = s;
        return true;
    }

    // The wide range only keeps absurd numbers out; the list of offered resolutions decides. The
    // default goes through the same search, so it too must be one the model offers.
    if (!ReadInteger(body, "resolution", 1, 100000, &s.resolution, reason)) return false;
    std::vector<int32_t> offered = PageResolutions(model);
    if (std::find(offered.begin(), offered.end(), s.resolution) == offered.end())
        return Refuse(reason, "the scanner has no resolution " + std::to_string(s.resolution));

    std::string source = "flatbed";
    if (!ReadString(body, "source", &source, reason)) return false;
    if (source == "adf") {
        if (!model.hasFeeder) return Refuse(reason, "the scanner has no document feeder");
        s.feeder = true;
    } else if (source != "flatbed") {
        return Refuse(reason, "source must be flatbed or adf");
    }

    // The area is in thousandths of an inch, and the size in pixels is rounded to the nearest: at
    // 300 dpi a width of 1 gives (300 + 500) / 1000 = 0 and is refused, while 2 gives 1100 / 1000
    // = 1 and passes. The products are formed in 64 bits because a side times a resolution can
    // exceed 32.
    if (!ReadArea(body, model, &s, reason)) return false;
    // At least one pixel each way (rounded as the scan module rounds).
    if ((static_cast<int64_t>(s.width) * s.resolution + 500) / 1000 < 1 ||
        (static_cast<int64_t>(s.height) * s.resolution + 500) / 1000 < 1)
        return Refuse(reason, "the area is smaller than one pixel at " +
                                  std::to_string(s.resolution) + " dpi");
    if (!ReadInteger(body, "brightness", -127, 127, &s.brightness, reason) ||
        !ReadInteger(body, "contrast", -127, 127, &s.contrast, reason))
        return false;

    std::string format = "png";
    if (!ReadString(body, "format", &format, reason)) return false;
    // On failure the message lists the names from the format table, such as "a, b or c", so it
    // stays right when formats are added.
    if (!PageFormatFromName(format, &s.format)) {
        std::string names;
        std::vector<const FormatInfo*> formats = PageFormats();
        for (size_t i = 0; i < formats.size(); ++i)
            names += std::string(i == 0                    ? ""
                                 : i + 1 == formats.size() ? " or "
                                                           : ", ") +
                     formats[i]->apiName;
        return Refuse(reason, "format must be " + names);
    }
    // Mode and format are each valid by now but may not go together; the depth that follows from
    // the mode has to be one the format holds.
    if (!FormatTakesDepth(s.format, BitsPerPixelOf(s.scanMode)))
        return Refuse(reason, DepthRefusal(*FindFormat(s.format)));

    if (!ReadString(body, "ocr", &s.ocrLanguages, reason)) return false;
    // Recognition is tied to PDF because only there is a text layer made. The cheap tests come
    // first; the language lookup comes last and also fills in ocrDataDir.
    if (!s.ocrLanguages.empty()) {
        if (s.format != kFormatPdf)
            return Refuse(reason, "ocr puts its text into a PDF: format pdf");
        if (!OcrAvailable()) return Refuse(reason, "this server has no text recognition");
        std::string error;
        if (!FindOcrLanguages(s.ocrLanguages, &s.ocrDataDir, &error)) return Refuse(reason, error);
    }
    if (auto it = body.find("skipBlank"); it != body.end()) {
        if (!it->is_boolean()) return Refuse(reason, "skipBlank must be true or false");
        s.skipBlank = it->get<bool>();
        // Only true needs the feeder; "skipBlank": false is accepted with the flatbed too.
        if (s.skipBlank && !s.feeder)
            return Refuse(reason, "skipBlank leaves blank pages out of a feeder batch: source adf");
    }

    *settings = s;
    return true;
}

// Table entries without an apiName are left out, so they can be neither chosen nor listed in
// messages. The pointers lead into the format table itself and stay good after the vector is gone.
std::vector<const FormatInfo*> PageFormats() {
    int count = 0;
    const FormatInfo* table = FormatTable(&count);
    std::vector<const FormatInfo*> list;
    for (int i = 0; i < count; ++i)
        if (table[i].apiName) list.push_back(&table[i]);
    return list;
}

// *format is written only on a match, so a caller's initial value survives an unknown name.
bool PageFormatFromName(const std::string& name, OutputFormat* format) {
    for (const FormatInfo* info : PageFormats())
        if (name == info->apiName) {
            *format = info->format;
            return true;
        }
    return false;
}

// Gives an empty string, never null, for a format without an API name, so the result can go
// straight into a std::string.
const char* PageFormatName(OutputFormat format) {
    const FormatInfo* info = FindFormat(format);
    return info && info->apiName ? info->apiName : "";
}

// The one resolution serves both axes. Preview, skipBlank and the recognition settings are not
// carried over, so code that needs them must take them from the job's settings.
ScanRequest ScanRequestOf(const PageJobSettings& s) {
    ScanRequest request;
    request.source = s.feeder ? kSourceFeeder : kSourceFlatbed;
    request.scanMode = s.scanMode;
    request.xResolution = s.resolution;
    request.yResolution = s.resolution;
    request.left = s.left;
    request.top = s.top;
    request.width = s.width;
    request.height = s.height;
    request.brightness = s.brightness;
    request.contrast = s.contrast;
    request.format = s.format;
    return request;
}
