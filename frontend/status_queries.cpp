// The feeder and button queries of the command line, one line each.
#include "status_queries.h"

#include "failure_report.h"
#include "frontend.h"
#include "scanner_queries.h"

// Runs each requested query in turn and stops at the first failure, so lines already printed stay
// on out and later queries, the button reset included, are not run; a negative answer means
// failure and 1 means yes.
int RunStatusQueries(const FrontendOptions& o, FILE* out) {
    ClientError error;
    if (o.feederStatus) {
        int loaded = FeederLoaded(&error);
        if (loaded < 0) return ReportClientError(error);
        std::fprintf(out, "feeder: %s\n", loaded == 1 ? "loaded" : "empty");
    }
    if (o.button) {
        int pressed = ButtonPressed(&error);
        if (pressed < 0) return ReportClientError(error);
        std::fprintf(out, "button: %s\n", pressed == 1 ? "pressed" : "not pressed");
    }
    if (o.resetButton) {
        if (!ResetButton(&error)) return ReportClientError(error);
        std::fprintf(out, "button: reset\n");
    }
    return kExitOk;
}
