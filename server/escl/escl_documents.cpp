// ScannerCapabilities, ScannerStatus and ScanImageInfo written with pugixml.
#include "escl/escl_documents.h"

#include <initializer_list>
#include <pugixml.hpp>
#include <sstream>

#include "escl/escl_icon.h"
#include "escl/escl_settings.h"
#include "image_encoder.h"

namespace {

// Builds the XML answers of the eSCL service as strings: what the scanner offers, how it and its
// jobs stand, and the size of a job's page. Each public function creates its own document, takes
// the root element from Root, appends children in the order they are to appear and serializes the
// whole with Text. For the capabilities, AddInputCaps describes one paper source and calls
// AddProfile once per format family. No state is kept between calls; the content comes from the
// arguments, constants and the encoder's list of formats.
constexpr const char* kScanNamespace = "http://schemas.hp.com/imaging/escl/2011/05/03";
constexpr const char* kPwgNamespace = "http://www.pwg.org/schemas/2010/12/sm";

pugi::xml_node Root(pugi::xml_document* document, const char* name) {
    // Written out to name the encoding; pugixml leaves out its default declaration when the
    // document has one.
    pugi::xml_node declaration = document->append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = document->append_child(name);
    // pugixml treats "scan:" and "pwg:" as plain parts of a name. These two attributes are what
    // makes the prefixes valid for a client's parser, so a new prefix needs its own line here.
    root.append_attribute("xmlns:scan") = kScanNamespace;
    root.append_attribute("xmlns:pwg") = kPwgNamespace;
    return root;
}

// The text is copied into the document, so a temporary string may be passed. Characters such as &
// and < are escaped when the document is saved.
pugi::xml_node Add(pugi::xml_node parent, const char* name, const std::string& text) {
    pugi::xml_node node = parent.append_child(name);
    node.text() = text.c_str();
    return node;
}

// Numbers of type int and int32_t arrive here by conversion to long, and are written in decimal.
pugi::xml_node Add(pugi::xml_node parent, const char* name, long value) {
    return Add(parent, name, std::to_string(value));
}

// The encoding must match the one Root declares.
std::string Text(const pugi::xml_document& document) {
    std::ostringstream out;
    document.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    return out.str();
}

// One profile: the modes and, of the formats, those that hold every one of
// them (so that every pair a profile lists scans), at the resolutions every
// front end offers. family: the formats that hold 1-bit images, or those
// that do not.
void AddProfile(pugi::xml_node profiles, const ScannerModel& model,
                std::initializer_list<const char*> modes, bool oneBitFamily) {
    pugi::xml_node profile = profiles.append_child("scan:SettingProfile");
    pugi::xml_node modeList = profile.append_child("scan:ColorModes");
    for (const char* mode : modes)
        Add(modeList, "scan:ColorMode", mode);
    pugi::xml_node formats = profile.append_child("scan:DocumentFormats");
    for (const char* const* format = EncoderFormats(); *format; ++format) {
        // Puts a format into exactly one of the two families: one that takes 1-bit images is
        // skipped when oneBitFamily is false, and the others are skipped when it is true.
        if (EncoderTakesDepth(*format, 1) != oneBitFamily) continue;
        Add(formats, "pwg:DocumentFormat", *format);
        // Listed under both element names, so that a client reading just one of them finds the
        // format.
        Add(formats, "scan:DocumentFormatExt", *format);
    }
    pugi::xml_node list =
        profile.append_child("scan:SupportedResolutions").append_child("scan:DiscreteResolutions");
    // X and Y get the same value, so 300 is offered as 300 x 300 and no mixed pairs appear.
    for (int32_t dpi : OfferedResolutions(model)) {
        pugi::xml_node resolution = list.append_child("scan:DiscreteResolution");
        Add(resolution, "scan:XResolution", dpi);
        Add(resolution, "scan:YResolution", dpi);
    }
    Add(profile.append_child("scan:ColorSpaces"), "scan:ColorSpace", "sRGB");
    // Gray and lineart come from the sensor's green row.
    Add(profile.append_child("scan:CcdChannels"), "scan:CcdChannel", "Green");
    // A rendering method matters just for the family whose modes include BlackAndWhite1.
    if (oneBitFamily)
        Add(profile.append_child("scan:BinaryRenderings"), "scan:BinaryRendering", "Threshold");
}

// The input caps of one source (the platen's or the feeder's).
void AddInputCaps(pugi::xml_node caps, const ScannerModel& model) {
    // Sizes are in eSCL's unit of 1/300 inch, so the minimum of 16 is about 1.4 mm; the bed's
    // measures are converted to the same unit.
    Add(caps, "scan:MinWidth", 16);
    Add(caps, "scan:MaxWidth", ThousandthsTo300(model.bedWidth));
    Add(caps, "scan:MinHeight", 16);
    Add(caps, "scan:MaxHeight", ThousandthsTo300(model.bedLength));
    Add(caps, "scan:MaxScanRegions", 1);
    pugi::xml_node profiles = caps.append_child("scan:SettingProfiles");
    // One profile per format family. The one with every mode comes last:
    // sane-airscan reads the last profile alone.
    AddProfile(profiles, model, {"RGB24", "Grayscale8"}, false);
    // BlackAndWhite1 appears in this profile alone, next to formats that can store it.
    AddProfile(profiles, model, {"RGB24", "Grayscale8", "BlackAndWhite1"}, true);
    pugi::xml_node intents = caps.append_child("scan:SupportedIntents");
    for (const char* intent : {"Document", "TextAndGraphic", "Photo", "Preview"})
        Add(intents, "scan:Intent", intent);
    // Takes the last entry as the highest, so model.resolutions must be in ascending order and
    // must not be empty.
    Add(caps, "scan:MaxOpticalXResolution", model.resolutions.back());
    Add(caps, "scan:MaxOpticalYResolution", model.resolutions.back());
}

// A range setting's support: Min, Max, Normal and Step.
void AddRange(pugi::xml_node root, const char* name, int32_t low, int32_t high, int32_t normal) {
    // The children keep this order for each range, and a step of 1 offers all whole numbers from
    // low to high.
    pugi::xml_node support = root.append_child(name);
    Add(support, "scan:Min", low);
    Add(support, "scan:Max", high);
    Add(support, "scan:Normal", normal);
    Add(support, "scan:Step", 1);
}

} // namespace

std::string ScannerCapabilitiesXml(const ScannerModel& model, const std::string& baseUrl) {
    pugi::xml_document document;
    pugi::xml_node root = Root(&document, "scan:ScannerCapabilities");
    Add(root, "pwg:Version", kEsclVersion);
    Add(root, "pwg:MakeAndModel", model.makeAndModel);
    // An unknown manufacturer leaves the element out instead of sending it empty.
    if (!model.manufacturer.empty()) Add(root, "scan:Manufacturer", model.manufacturer);
    Add(root, "pwg:SerialNumber", model.serialNumber);
    Add(root, "scan:UUID", model.uuid);
    Add(root, "scan:AdminURI", baseUrl + "/");
    Add(root, "scan:IconURI", baseUrl + kIconPath);
    AddInputCaps(root.append_child("scan:Platen").append_child("scan:PlatenInputCaps"), model);
    if (model.hasFeeder) {
        pugi::xml_node adf = root.append_child("scan:Adf");
        // The feeder gets the same limits and profiles as the platen, because AddInputCaps reads
        // the bed's size and the resolutions from the one model.
        AddInputCaps(adf.append_child("scan:AdfSimplexInputCaps"), model);
        Add(adf, "scan:FeederCapacity", kFeederCapacity);
        Add(adf.append_child("scan:AdfOptions"), "scan:AdfOption", "DetectPaperLoaded");
        // Pages lie against the bed's left edge and its top.
        pugi::xml_node justification = adf.append_child("scan:Justification");
        Add(justification, "pwg:XImagePosition", "Left");
        Add(justification, "pwg:YImagePosition", "Top");
    }
    // The normal level 0 must lie between kEsclLevelMin and kEsclLevelMax; contrast below uses the
    // same range.
    AddRange(root, "scan:BrightnessSupport", kEsclLevelMin, kEsclLevelMax, 0);
    AddRange(root, "scan:CompressionFactorSupport", 0, kEsclCompressionMax, kEsclCompressionNormal);
    AddRange(root, "scan:ContrastSupport", kEsclLevelMin, kEsclLevelMax, 0);
    return Text(document);
}

std::string ScannerStatusXml(bool busy, int feederLoaded, const std::deque<EsclJob>& jobs,
                             time_t now) {
    pugi::xml_document document;
    pugi::xml_node root = Root(&document, "scan:ScannerStatus");
    Add(root, "pwg:Version", kEsclVersion);
    Add(root, "pwg:State", busy ? "Processing" : "Idle");
    // feederLoaded has three cases: negative leaves AdfState out, 0 reports an empty feeder and a
    // positive value a loaded one.
    if (feederLoaded >= 0)
        Add(root, "scan:AdfState", feederLoaded ? "ScannerAdfLoaded" : "ScannerAdfEmpty");
    pugi::xml_node list = root.append_child("scan:Jobs");
    // Newest first, as clients look for their own job at the top.
    for (auto job = jobs.rbegin(); job != jobs.rend(); ++job) {
        pugi::xml_node info = list.append_child("scan:JobInfo");
        Add(info, "pwg:JobUri", JobPath(*job));
        Add(info, "pwg:JobUuid", job->uuid);
        // The age is the difference of two time_t values, so now must come from the same clock as
        // created.
        Add(info, "scan:Age", static_cast<long>(now - job->created));
        Add(info, "pwg:ImagesCompleted", job->pagesDone);
        // A job that has not ended reports 1 however many pages follow; JobEnded alone brings it
        // to 0.
        Add(info, "pwg:ImagesToTransfer", JobEnded(*job) ? 0 : 1);
        Add(info, "pwg:JobState", JobStateName(job->state));
        // An empty reason is sent as "JobScanning", so the element has a text in either case.
        Add(info.append_child("pwg:JobStateReasons"), "pwg:JobStateReason",
            job->reason.empty() ? "JobScanning" : job->reason);
    }
    return Text(document);
}

// Reports the page fields as they stand in the job, so they must be set before the call.
std::string ScanImageInfoXml(const EsclJob& job) {
    pugi::xml_document document;
    pugi::xml_node root = Root(&document, "scan:ScanImageInfo");
    Add(root, "pwg:JobUri", JobPath(job));
    Add(root, "pwg:JobUuid", job.uuid);
    Add(root, "scan:ActualWidth", job.pageWidth);
    Add(root, "scan:ActualHeight", job.pageHeight);
    Add(root, "scan:ActualBytesPerLine", job.pageBytesPerLine);
    return Text(document);
}
