// ScanSettings read with pugixml and checked against the scanner.
#include "escl/escl_settings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>

#include "image_encoder.h"
#include "qv70_32.h"

namespace {

// Elements are matched by their local name: clients differ in the prefixes
// they give the eSCL and PWG namespaces.
const char* LocalName(const pugi::xml_node& node) {
    // The part after the last colon is the local name, so "scan:ColorMode" and "ColorMode" both
    // give "ColorMode". The pointer goes into the node's own name, so it must not outlive the
    // document.
    const char* name = node.name();
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

pugi::xml_node Child(const pugi::xml_node& parent, const char* name) {
    // Only direct children are looked at, and the first match wins, so a repeated element is
    // ignored. A null parent has no children, so lookups can be chained without a test in between.
    for (pugi::xml_node child : parent.children())
        if (child.type() == pugi::node_element && std::strcmp(LocalName(child), name) == 0)
            return child;
    // The empty node converts to false, which is how the readers below tell an absent element from
    // one that is present but blank.
    return {};
}

int CountChildren(const pugi::xml_node& parent, const char* name) {
    int count = 0;
    for (pugi::xml_node child : parent.children())
        if (child.type() == pugi::node_element && std::strcmp(LocalName(child), name) == 0) ++count;
    return count;
}

std::string Text(const pugi::xml_node& node) {
    std::string text = node.child_value();
    // Blanks inside the text stay; only the ends are trimmed. A blank or missing text gives npos
    // for both searches, which must be caught before substr, as npos is no valid start.
    size_t start = text.find_first_not_of(" \t\r\n");
    size_t end = text.find_last_not_of(" \t\r\n");
    return start == std::string::npos ? "" : text.substr(start, end - start + 1);
}

bool Refuse(SettingsRefusal* refusal, int status, std::string reason) {
    *refusal = SettingsRefusal{status, std::move(reason)};
    // The result is false so that a reader can record the refusal and leave in one return
    // statement.
    return false;
}

// A whole number from 0 to limit in an element; absent leaves *value.
bool ReadNumber(const pugi::xml_node& parent, const char* name, int32_t limit, int32_t* value,
                SettingsRefusal* refusal) {
    pugi::xml_node node = Child(parent, name);
    if (!node) return true;
    std::string text = Text(node);
    // Nine digits at most keep the value at or below 999999999, which fits a 32-bit long, so
    // strtol cannot overflow. Ten digits are refused with 400 even when they are all zeros, and a
    // sign is refused because it is no digit.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return Refuse(refusal, 400, std::string(name) + " is not a whole number");
    long number = std::strtol(text.c_str(), nullptr, 10);
    if (number > limit) return Refuse(refusal, 409, std::string(name) + " is too large");
    *value = static_cast<int32_t>(number);
    return true;
}

// A whole number from low to high, a sign allowed; absent leaves *value.
bool ReadLevel(const pugi::xml_node& parent, const char* name, int32_t low, int32_t high,
               int32_t* value, SettingsRefusal* refusal) {
    pugi::xml_node node = Child(parent, name);
    if (!node) return true;
    std::string text = Text(node);
    // This is the number of sign characters to skip, 0 or 1. For "-12" the digit check starts at
    // index 1; a lone "-" has size 1, equal to the skip, and is refused as having no digits, just
    // as "" is with 0 and 0. "--5" fails on its second sign.
    size_t digits = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (text.size() == digits || text.size() > digits + 9 ||
        text.find_first_not_of("0123456789", digits) != std::string::npos)
        return Refuse(refusal, 400, std::string(name) + " is not a whole number");
    long number = std::strtol(text.c_str(), nullptr, 10);
    // Both ends are allowed: with -127 to 127, "-127" passes and "128" gets 409. *value is written
    // only after this test, so a refused number never reaches the settings.
    if (number < low || number > high)
        return Refuse(refusal, 409,
                      std::string(name) + " lies from " + std::to_string(low) + " to " +
                          std::to_string(high));
    *value = static_cast<int32_t>(number);
    return true;
}

// Whether an element says MustHonor="true" (the attribute in any namespace).
bool MustHonor(const pugi::xml_node& node) {
    // The first attribute with this local name decides, and later ones are not looked at. Only the
    // exact texts "true" and "1" count, so "TRUE" reads as false.
    for (pugi::xml_attribute attribute : node.attributes()) {
        const char* name = attribute.name();
        const char* colon = std::strrchr(name, ':');
        if (std::strcmp(colon ? colon + 1 : name, "MustHonor") == 0)
            return std::strcmp(attribute.value(), "true") == 0 ||
                   std::strcmp(attribute.value(), "1") == 0;
    }
    return false;
}

bool ReadMode(const pugi::xml_node& root, EsclJobSettings* s, SettingsRefusal* refusal) {
    pugi::xml_node node = Child(root, "ColorMode");
    // An absent element keeps the colour default that ParseScanSettings set before the call.
    if (!node) return true;
    std::string mode = Text(node);
    if (mode == "RGB24") {
        s->scanMode = KOR_MODE_COLOR;
    } else if (mode == "Grayscale8") {
        s->scanMode = KOR_MODE_GRAY;
    } else if (mode == "BlackAndWhite1") {
        s->scanMode = KOR_MODE_LINEART;
    } else if (mode == "RGB48" || mode == "Grayscale16") {
        // These are modes eSCL knows but this scanner lacks, hence 409; a name that is not known
        // at all gets 400 below.
        return Refuse(refusal, 409, "the scanner has no colour mode " + mode);
    } else {
        return Refuse(refusal, 400, "unknown colour mode");
    }
    return true;
}

bool ReadSource(const pugi::xml_node& root, const ScannerModel& model, EsclJobSettings* s,
                SettingsRefusal* refusal) {
    pugi::xml_node duplex = Child(root, "Duplex");
    // This comes before the source is read, so a request for both sides is refused whichever
    // InputSource it names. Any other text, "false" included, is passed over.
    if (duplex && (Text(duplex) == "true" || Text(duplex) == "1"))
        return Refuse(refusal, 409, "the scanner does not scan both sides");
    pugi::xml_node node = Child(root, "InputSource");
    if (!node) return true;
    std::string source = Text(node);
    if (source == "Platen") {
        s->feeder = false;
    } else if (source == "Feeder") {
        // The model decides whether a feeder exists; whether paper lies in it is not asked here
        // but when the job is created.
        if (!model.hasFeeder) return Refuse(refusal, 409, "the scanner has no document feeder");
        s->feeder = true;
    } else if (source == "Camera") {
        return Refuse(refusal, 409, "the scanner has no camera");
    } else {
        return Refuse(refusal, 400, "unknown input source");
    }
    return true;
}

bool ReadFormat(const pugi::xml_node& root, EsclJobSettings* s, SettingsRefusal* refusal) {
    // DocumentFormatExt is the newer element and wins when both are given.
    pugi::xml_node node = Child(root, "DocumentFormatExt");
    if (!node) node = Child(root, "DocumentFormat");
    if (!node) return true;
    std::string format = Text(node);
    // A rough shape test, not a full MIME check: some text, a slash and at most 100 characters.
    // The length limit also bounds what the refusal below repeats to the client.
    if (format.empty() || format.size() > 100 || format.find('/') == std::string::npos)
        return Refuse(refusal, 400, "the document format is no MIME type");
    if (!EncoderOffers(format))
        return Refuse(refusal, 409, "the server does not produce " + format);
    s->format = format;
    return true;
}

bool ReadRegion(const pugi::xml_node& root, const ScannerModel& model, EsclJobSettings* s,
                SettingsRefusal* refusal) {
    pugi::xml_node regions = Child(root, "ScanRegions");
    if (!regions) return true;
    int count = CountChildren(regions, "ScanRegion");
    // An empty ScanRegions means the same as none at all: the whole bed, as ParseScanSettings
    // preset it.
    if (count == 0) return true;
    if (count > 1) return Refuse(refusal, 409, "the scanner scans one region at a time");
    pugi::xml_node region = Child(regions, "ScanRegion");
    pugi::xml_node units = Child(region, "ContentRegionUnits");
    if (units) {
        std::string text = Text(units);
        // The unit may carry a namespace prefix inside the text itself, as in
        // "escl:ThreeHundredthsOfInches", so only what follows the last colon is compared. Without
        // a units element the numbers are taken as 1/300 inch.
        const char* unit = std::strrchr(text.c_str(), ':');
        if (std::strcmp(unit ? unit + 1 : text.c_str(), "ThreeHundredthsOfInches") != 0)
            return Refuse(refusal, 400, "the region is not in ThreeHundredthsOfInches");
    }
    // The bed is brought into the client's unit, so that all comparisons below are made in 1/300
    // inch and only the final result goes back to thousandths.
    int32_t bedWidth = ThousandthsTo300(model.bedWidth);
    int32_t bedLength = ThousandthsTo300(model.bedLength);
    // Elements that are absent keep these values: no offset and the full bed.
    int32_t x = 0, y = 0, width = bedWidth, height = bedLength;
    const int32_t limit = 1000000;
    // The limit keeps the sums below in range: offset and size are at most 1000000 each, so x +
    // width stays at or below 2000000 in an int32_t.
    if (!ReadNumber(region, "XOffset", limit, &x, refusal) ||
        !ReadNumber(region, "YOffset", limit, &y, refusal) ||
        !ReadNumber(region, "Width", limit, &width, refusal) ||
        !ReadNumber(region, "Height", limit, &height, refusal))
        return false;
    if (width == 0 || height == 0) return Refuse(refusal, 409, "the region is empty");
    std::string bed = "the bed, which is " + std::to_string(bedWidth) + " x " +
                      std::to_string(bedLength) + " 1/300 in";
    // Once this has passed, bedWidth - x and bedLength - y are at least 1, so the clipping below
    // cannot leave an empty or negative size.
    if (x >= bedWidth || y >= bedLength)
        return Refuse(refusal, 409, "the region lies wholly off " + bed);
    // Paper presets (A4, Letter) run a little past the bed: a region that
    // overlaps it is clipped to it, unless the client says it must be met.
    if (x + width > bedWidth || y + height > bedLength) {
        if (MustHonor(regions) || MustHonor(region))
            return Refuse(refusal, 409, "the region does not lie on " + bed);
        // On a bed 2550 wide, x = 300 with width 2400 reaches 2700 and is cut to 2250, ending at
        // 2550. The offset itself is never moved.
        width = std::min(width, bedWidth - x);
        height = std::min(height, bedLength - y);
    }
    s->left = ThreeHundredthsToThousandths(x);
    s->top = ThreeHundredthsToThousandths(y);
    // Edges are converted rather than sizes, so that a region reaching the
    // bed's end ends there exactly.
    int32_t right =
        x + width == bedWidth ? model.bedWidth : ThreeHundredthsToThousandths(x + width);
    // The height is the clipped one here, so a region that ran past the bed also takes the exact
    // bed length from the model rather than a value converted there and back.
    int32_t bottom =
        y + height == bedLength ? model.bedLength : ThreeHundredthsToThousandths(y + height);
    // Sizes are the distance between converted edges, so left + width gives the right edge again
    // without a rounding difference.
    s->width = right - s->left;
    s->height = bottom - s->top;
    return true;
}

} // namespace

bool ParseScanSettings(const char* text, size_t size, const ScannerModel& model,
                       EsclJobSettings* settings, SettingsRefusal* refusal) {
    pugi::xml_document document;
    // pugixml expands only the predefined entities and character references,
    // so a document cannot grow past its own size.
    pugi::xml_parse_result parsed = document.load_buffer(text, size, pugi::parse_default);
    // The parser's own description goes into the refusal, so the client learns what broke.
    if (!parsed) return Refuse(refusal, 400, std::string("malformed XML: ") + parsed.description());
    pugi::xml_node root = document.document_element();
    if (!root || std::strcmp(LocalName(root), "ScanSettings") != 0)
        return Refuse(refusal, 400, "the document is no ScanSettings");

    // Everything is gathered in a local copy, and *settings is written only at the very end, so a
    // refused document leaves the caller's settings as they were. The braces zero brightness and
    // contrast, which is neutral when their elements are absent.
    EsclJobSettings s{};
    s.feeder = false;
    s.scanMode = KOR_MODE_COLOR;
    s.xResolution = s.yResolution = 300;
    s.left = s.top = 0;
    s.width = model.bedWidth;
    s.height = model.bedLength;
    s.format = EncoderFormats()[0];
    int32_t compression = kEsclCompressionNormal;
    // The chain stops at the first reader that refuses, so the client hears of one problem at a
    // time, and *refusal holds that one.
    if (!ReadSource(root, model, &s, refusal) || !ReadMode(root, &s, refusal) ||
        !ReadFormat(root, &s, refusal) || !ReadRegion(root, model, &s, refusal) ||
        !ReadLevel(root, "Brightness", kEsclLevelMin, kEsclLevelMax, &s.brightness, refusal) ||
        !ReadLevel(root, "Contrast", kEsclLevelMin, kEsclLevelMax, &s.contrast, refusal) ||
        !ReadLevel(root, "CompressionFactor", 0, kEsclCompressionMax, &compression, refusal))
        return false;
    // CompressionFactor 0 gives quality 100, the default 15 gives 85 and the maximum 99 gives 1,
    // so the quality never drops to 0.
    s.jpegQuality = 100 - compression;
    // Mode and format are each valid by now but may not go together, which can be judged only
    // after both have been read.
    if (s.scanMode == KOR_MODE_LINEART && !EncoderTakesDepth(s.format, 1))
        return Refuse(refusal, 409,
                      s.format + " holds gray and colour images only; BlackAndWhite1 needs "
                                 "image/png or application/pdf");
    bool hasX = Child(root, "XResolution");
    bool hasY = Child(root, "YResolution");
    if (hasX != hasY) return Refuse(refusal, 400, "XResolution and YResolution go together");
    // A preview the client left the resolution of is quick: the lowest.
    pugi::xml_node intent = Child(root, "Intent");
    // The defaults must be settled before the ReadNumber calls, which leave them alone when the
    // elements are absent. Without resolutions in the document a preview takes the first offered
    // one, and other intents keep 300 unless 300 x 300 is not offered.
    if (!hasX && intent && Text(intent) == "Preview")
        s.xResolution = s.yResolution = OfferedResolutions(model).front();
    else if (!hasX && !OffersResolution(model, 300, 300))
        s.xResolution = s.yResolution = model.resolutions.back();
    if (!ReadNumber(root, "XResolution", 100000, &s.xResolution, refusal) ||
        !ReadNumber(root, "YResolution", 100000, &s.yResolution, refusal))
        return false;
    // This checks the pair rather than each number, and it covers defaults as well as values the
    // client sent.
    if (!OffersResolution(model, s.xResolution, s.yResolution))
        return Refuse(refusal, 409,
                      "the scanner does not offer " + std::to_string(s.xResolution) + " x " +
                          std::to_string(s.yResolution) + " dpi");
    // At least one pixel each way at the resolution asked.
    if ((static_cast<int64_t>(s.width) * s.xResolution + 500) / 1000 < 1 ||
        (static_cast<int64_t>(s.height) * s.yResolution + 500) / 1000 < 1)
        return Refuse(refusal, 409, "the region is smaller than one pixel");
    *settings = s;
    return true;
}

ScanRequest ScanRequestOf(const EsclJobSettings& s) {
    ScanRequest request;
    // The JPEG quality is not carried over into the request, so a caller that needs it must take
    // it from the settings.
    request.source = s.feeder ? kSourceFeeder : kSourceFlatbed;
    request.scanMode = s.scanMode;
    request.xResolution = s.xResolution;
    request.yResolution = s.yResolution;
    request.left = s.left;
    request.top = s.top;
    request.width = s.width;
    request.height = s.height;
    request.brightness = s.brightness;
    request.contrast = s.contrast;
    request.format = EncoderFormatOf(s.format);
    return request;
}
