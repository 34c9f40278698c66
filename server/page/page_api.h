// The scan page's side of qv70d as two route groups of the HTTP layer: the
// page's own files, and its JSON API under /api/ (the scanner, its jobs,
// their event streams and result files). Every call comes from the one
// thread that serves HTTP.
#pragma once

#include <string>

#include "http/routes.h"
#include "scanner_model.h"

// Sets up the page for the scanner; its files are read from webDir.
void StartPageApi(const ScannerModel& model, const std::string& webDir);

// The page's files: open, never guarded by the token.
const RouteGroup& PageFileRoutes();
// The API under /api: guarded by the token when one is set.
const RouteGroup& PageApiRoutes();
