// --feeder-status, --button, --reset-button.
#pragma once

#include <cstdio>

#include "options.h"

// Runs the queries the options ask for, in that order, with the module
// open; one line each on out. Returns the exit status.
int RunStatusQueries(const FrontendOptions& options, FILE* out);
