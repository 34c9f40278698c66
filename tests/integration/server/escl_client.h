// A small eSCL client over cpp-httplib for the protocol tests.
#pragma once

#include <httplib.h>

#include <string>

// Builds the XML that the tests post to /eSCL/ScanJobs and finds the created job in the answer.
// The fragment from Region, passed through MustHonor where clipping is not wanted, goes into
// ScanSettingsXml as its region; JobPathOf then turns the Location header of the answer into the
// prefix for the job's further requests. The strings go in unescaped, so an argument holding < or
// & changes the document itself.
inline std::string ScanSettingsXml(const std::string& source, const std::string& mode, int dpi,
                                   const std::string& region = "",
                                   const std::string& format = "image/png") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<scan:ScanSettings xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
           "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\">"
           "<pwg:Version>2.6</pwg:Version>" +
           region + "<pwg:InputSource>" + source + "</pwg:InputSource><scan:ColorMode>" + mode +
           "</scan:ColorMode><scan:XResolution>" + std::to_string(dpi) +
           "</scan:XResolution><scan:YResolution>" + std::to_string(dpi) +
           "</scan:YResolution><pwg:DocumentFormat>" + format +
           "</pwg:DocumentFormat></scan:ScanSettings>";
}

// A region in 1/300 inch.
inline std::string Region(int x, int y, int width, int height) {
    return "<pwg:ScanRegions><pwg:ScanRegion><pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches"
           "</pwg:ContentRegionUnits><pwg:XOffset>" +
           std::to_string(x) + "</pwg:XOffset><pwg:YOffset>" + std::to_string(y) +
           "</pwg:YOffset><pwg:Width>" + std::to_string(width) + "</pwg:Width><pwg:Height>" +
           std::to_string(height) + "</pwg:Height></pwg:ScanRegion></pwg:ScanRegions>";
}

// The region with MustHonor="true": the client will not take it clipped.
inline std::string MustHonor(const std::string& region) {
    std::string marked = region;
    size_t at = marked.find("<pwg:ScanRegions>");
    // 17 is the length of the opening tag searched for. A text without that tag comes back
    // unchanged.
    if (at != std::string::npos) marked.replace(at, 17, "<pwg:ScanRegions pwg:MustHonor=\"true\">");
    return marked;
}

// The job's path from a Location header (absolute or not).
inline std::string JobPathOf(const httplib::Result& result) {
    if (!result) return "";
    std::string location = result->get_header_value("Location");
    size_t at = location.find("/eSCL/");
    // Scheme, host and port are cut off, so the rest can be requested through a client already
    // bound to the server.
    return at == std::string::npos ? "" : location.substr(at);
}
