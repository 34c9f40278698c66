// ScannerCapabilities and the TXT record against the eSCL element names and
// keys qv70d uses: each element under the parent it belongs to, in the
// order of its parent's sequence, the elements clients need present, and
// every colour mode and format a profile pairs able to go together.
#include <gtest/gtest.h>

#include <map>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

#include "dns_sd.h"
#include "escl/escl_documents.h"
#include "image_encoder.h"

namespace {

// Each element's children in their order; required ones marked with '!'.
// The input caps of the platen and of the feeder share one shape.
const std::map<std::string, std::vector<std::string>> kNesting = {
    {"scan:ScannerCapabilities",
     {"!pwg:Version", "!pwg:MakeAndModel", "scan:Manufacturer", "!pwg:SerialNumber", "!scan:UUID",
      "!scan:AdminURI", "!scan:IconURI", "!scan:Platen", "scan:Adf", "!scan:BrightnessSupport",
      "!scan:CompressionFactorSupport", "!scan:ContrastSupport"}},
    {"scan:Platen", {"!scan:PlatenInputCaps"}},
    {"scan:Adf",
     {"!scan:AdfSimplexInputCaps", "!scan:FeederCapacity", "!scan:AdfOptions",
      "!scan:Justification"}},
    {"scan:PlatenInputCaps",
     {"!scan:MinWidth", "!scan:MaxWidth", "!scan:MinHeight", "!scan:MaxHeight",
      "!scan:MaxScanRegions", "!scan:SettingProfiles", "!scan:SupportedIntents",
      "!scan:MaxOpticalXResolution", "!scan:MaxOpticalYResolution"}},
    {"scan:SettingProfiles", {"!scan:SettingProfile"}},
    {"scan:SettingProfile",
     {"!scan:ColorModes", "!scan:DocumentFormats", "!scan:SupportedResolutions",
      "!scan:ColorSpaces", "!scan:CcdChannels", "scan:BinaryRenderings"}},
    {"scan:ColorModes", {"!scan:ColorMode"}},
    {"scan:DocumentFormats", {"!pwg:DocumentFormat", "!scan:DocumentFormatExt"}},
    {"scan:SupportedResolutions", {"!scan:DiscreteResolutions"}},
    {"scan:DiscreteResolutions", {"!scan:DiscreteResolution"}},
    {"scan:DiscreteResolution", {"!scan:XResolution", "!scan:YResolution"}},
    {"scan:ColorSpaces", {"!scan:ColorSpace"}},
    {"scan:CcdChannels", {"!scan:CcdChannel"}},
    {"scan:BinaryRenderings", {"!scan:BinaryRendering"}},
    {"scan:SupportedIntents", {"!scan:Intent"}},
    {"scan:AdfOptions", {"!scan:AdfOption"}},
    {"scan:Justification", {"!pwg:XImagePosition", "!pwg:YImagePosition"}},
    {"scan:BrightnessSupport", {"!scan:Min", "!scan:Max", "!scan:Normal", "!scan:Step"}},
};

// The values an enumerated element may take.
const std::map<std::string, std::set<std::string>> kValues = {
    {"scan:ColorMode", {"RGB24", "Grayscale8", "BlackAndWhite1"}},
    {"scan:Intent", {"Document", "TextAndGraphic", "Photo", "Preview"}},
    {"scan:ColorSpace", {"sRGB"}},
    {"scan:CcdChannel", {"Red", "Green", "Blue", "NTSC", "GrayCcd", "GrayCcdEmulated"}},
    {"scan:BinaryRendering", {"Halftone", "Threshold"}},
    {"scan:AdfOption", {"DetectPaperLoaded", "SelectSinglePage", "Duplex"}},
    {"pwg:XImagePosition", {"Left", "Center", "Right"}},
    {"pwg:YImagePosition", {"Top", "Center", "Bottom"}},
};

// Looks up the permitted children of an element, with their '!' marks still on. An empty result
// means that kNesting has no entry for the name, which CheckElement takes to be a leaf, so a new
// parent element needs an entry there before its children can pass.
std::vector<std::string> ChildrenOf(const std::string& name) {
    std::string shape = name;
    // Elements of the same shape borrow one entry, so a change to the platen's list applies to the
    // feeder's input caps too.
    if (shape == "scan:AdfSimplexInputCaps") shape = "scan:PlatenInputCaps";
    if (shape == "scan:ContrastSupport" || shape == "scan:CompressionFactorSupport")
        shape = "scan:BrightnessSupport";
    auto it = kNesting.find(shape);
    return it == kNesting.end() ? std::vector<std::string>{} : it->second;
}

// Checks node's children against its entry and goes down; a leaf must hold text.
void CheckElement(const pugi::xml_node& node, const std::string& path) {
    std::vector<std::string> allowed = ChildrenOf(node.name());
    if (allowed.empty()) {
        // Looking at the first child is enough to tell text from a nested element here; an element
        // with no content at all is caught by the next check.
        EXPECT_FALSE(node.first_child().type() == pugi::node_element) << path << " is a leaf";
        EXPECT_FALSE(std::string(node.child_value()).empty()) << path << " is empty";
        auto values = kValues.find(node.name());
        // Only names listed in kValues are held to fixed values; other leaves, such as
        // scan:MaxWidth, pass with any text.
        if (values != kValues.end()) {
            EXPECT_TRUE(values->second.count(node.child_value()))
                << path << " holds " << node.child_value();
        }
        return;
    }
    // The furthest index in allowed reached so far. Together with seen it tells a repeated element
    // from one that comes too late.
    size_t position = 0;
    std::set<std::string> seen;
    for (pugi::xml_node child : node.children()) {
        // Text and comments between the elements have no place in the sequence and are passed
        // over.
        if (child.type() != pugi::node_element) continue;
        std::string name = child.name();
        size_t at = 0;
        while (at < allowed.size() && allowed[at] != name && allowed[at] != "!" + name)
            ++at;
        // A failed ASSERT returns from this call only: the remaining siblings go unchecked, while
        // the caller carries on with its own next child.
        ASSERT_LT(at, allowed.size()) << name << " does not belong in " << path;
        // An element may come again after the next (a format's two names).
        if (at < position && !seen.count(name))
            ADD_FAILURE() << name << " comes out of order in " << path;
        // The mark never moves back. In scan:DocumentFormats, pwg:DocumentFormat (0),
        // scan:DocumentFormatExt (1) and pwg:DocumentFormat again (0) pass, because the name was
        // seen before; a first pwg:DocumentFormat after the Ext would fail.
        if (at > position) position = at;
        seen.insert(name);
        CheckElement(child, path + "/" + name);
    }
    // Runs after the walk, when seen is complete. Names without '!' may be absent, so scan:Adf is
    // not missed here.
    for (const std::string& entry : allowed) {
        if (entry[0] == '!') {
            EXPECT_TRUE(seen.count(entry.substr(1))) << path << " lacks " << entry.substr(1);
        }
    }
}

ScannerModel Model(bool feeder) {
    ScannerModel model{};
    model.name = "qv70 QX77P";
    model.manufacturer = "KORVA";
    model.makeAndModel = "KORVA QX77P";
    model.uuid = "66521863-eee2-5608-be52-65af72613bcd";
    model.serialNumber = "65af72613bcd";
    model.bedWidth = 8260;
    model.bedLength = 11700;
    // 75 and 150 are not among these, so finding them in the capabilities shows that
    // ScannerCapabilitiesXml adds them itself.
    model.resolutions = {50, 100, 200, 300, 600};
    model.maxYResolution = 1200;
    model.hasFeeder = feeder;
    return model;
}

TEST(EsclSchema, CapabilitiesFollowTheElementNamesAndNesting) {
    for (bool feeder : {true, false}) {
        SCOPED_TRACE(feeder ? "with a feeder" : "without a feeder");
        pugi::xml_document document;
        std::string text = ScannerCapabilitiesXml(Model(feeder), "http://host:8090");
        ASSERT_TRUE(document.load_string(text.c_str()));
        pugi::xml_node root = document.document_element();
        // CheckElement goes by the node's own name, so a wrong root would be looked up under that
        // name, or taken for a leaf, and not reported as a wrong root.
        ASSERT_STREQ(root.name(), "scan:ScannerCapabilities");
        CheckElement(root, "ScannerCapabilities");
        // The nesting table marks scan:Adf as optional and accepts it either way, so its presence
        // is tied to the model here.
        EXPECT_EQ(bool(root.child("scan:Adf")), feeder);
        EXPECT_STREQ(root.child_value("scan:AdminURI"), "http://host:8090/");
        EXPECT_STREQ(root.child_value("scan:IconURI"), "http://host:8090/eSCL/icon.png");
        EXPECT_STREQ(root.child_value("pwg:MakeAndModel"), "KORVA QX77P");
    }
}

TEST(EsclSchema, EveryPairAProfileListsIsOneTheFormatHolds) {
    pugi::xml_document document;
    std::string text = ScannerCapabilitiesXml(Model(false), "");
    ASSERT_TRUE(document.load_string(text.c_str()));
    std::set<std::string> modes, formats;
    for (pugi::xpath_node profile : document.select_nodes("//scan:SettingProfile")) {
        for (pugi::xml_node mode : profile.node().child("scan:ColorModes").children()) {
            modes.insert(mode.child_value());
            // The depth is per channel, so RGB24 counts as 8 like Grayscale8. A profile listing
            // BlackAndWhite1 next to a format that cannot hold 1 bit fails below.
            int32_t bits = std::string(mode.child_value()) == "BlackAndWhite1" ? 1 : 8;
            // The children include both pwg:DocumentFormat and scan:DocumentFormatExt, so a format
            // is checked under either name; the set folds the duplicates.
            for (pugi::xml_node format : profile.node().child("scan:DocumentFormats").children()) {
                formats.insert(format.child_value());
                EXPECT_TRUE(EncoderTakesDepth(format.child_value(), bits))
                    << mode.child_value() << " with " << format.child_value();
            }
        }
        // 75 and 150 dpi, which the page offers, are there as well.
        EXPECT_TRUE(profile.node().select_node(".//scan:XResolution[text()='150']"));
        EXPECT_TRUE(profile.node().select_node(".//scan:XResolution[text()='75']"));
    }
    // Between them the profiles offer every mode and every format served.
    EXPECT_EQ(modes, (std::set<std::string>{"RGB24", "Grayscale8", "BlackAndWhite1"}));
    // The list ends with a null pointer. This check and the one on modes also catch a document
    // without profiles, for which the loops above would pass without testing anything.
    for (const char* const* format = EncoderFormats(); *format; ++format)
        EXPECT_TRUE(formats.count(*format)) << *format;
}

TEST(EsclSchema, TxtRecordHoldsTheKeysClientsRead) {
    // Used in both directions: the loop rejects a key that is not in this set, and the comparison
    // at the end finds one that is missing.
    const std::set<std::string> required = {"txtvers", "ty",   "note", "adminurl", "representation",
                                            "rs",      "vers", "pdl",  "cs",       "is",
                                            "duplex",  "uuid"};
    std::set<std::string> keys;
    for (const std::string& entry : UscanTxtRecord(Model(true), "http://host.local:8090")) {
        size_t equals = entry.find('=');
        // Without an equals sign, substr would take the whole entry as the key, so the test stops
        // here.
        ASSERT_NE(equals, std::string::npos) << entry;
        std::string key = entry.substr(0, equals);
        EXPECT_TRUE(required.count(key)) << "unknown key " << key;
        // insert reports false in second when the key is already there. The set alone would hide a
        // repeat from the final comparison.
        EXPECT_TRUE(keys.insert(key).second) << "repeated key " << key;
        // A TXT string holds at most 255 bytes.
        EXPECT_LE(entry.size(), 255u) << entry;
    }
    EXPECT_EQ(keys, required);
}

} // namespace
