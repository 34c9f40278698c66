// The eSCL resources under /eSCL/: capabilities, status, job creation,
// pages, image info and cancelling, one job at a time, as routes of the
// HTTP layer. Every call comes from the one thread that serves HTTP, which
// is also the only thread that calls the scan module while serving.
#pragma once

#include "http/routes.h"
#include "scanner_model.h"

// Sets up the service for the scanner. A job is kept to the address that
// created it (another address gets 404 for it), unless the access token
// guards eSCL: then every request has shown the one token.
void StartEsclService(const ScannerModel& model, bool tokenGuardsEscl);
// Ends a page under way and forgets the jobs.
void StopEsclService();

// The eSCL routes. The group also answers every path that no other group
// owns (with eSCL's plain 404).
const RouteGroup& EsclRoutes();
