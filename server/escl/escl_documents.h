// The XML documents qv70d sends: ScannerCapabilities, ScannerStatus and
// ScanImageInfo.
#pragma once

#include <string>

#include "escl/escl_jobs.h"
#include "scanner_model.h"

// The eSCL version the server speaks.
constexpr const char* kEsclVersion = "2.6";

// The sheets the document feeder takes: a usual tray's, as the scanners
// do not report theirs.
constexpr int kFeederCapacity = 50;

// baseUrl: "http://host:port" as the client reached the server ("" makes
// the AdminURI and IconURI paths only).
std::string ScannerCapabilitiesXml(const ScannerModel& model, const std::string& baseUrl);
// busy: a page is being scanned. feederLoaded: -1 unknown (no feeder or the
// query failed), 0 empty, 1 loaded.
std::string ScannerStatusXml(bool busy, int feederLoaded, const std::deque<EsclJob>& jobs,
                             time_t now);
std::string ScanImageInfoXml(const EsclJob& job);
