// The server's run: start, wait for a stop signal, stop in order.
#include "server_main.h"

#include <arpa/inet.h>
#include <signal.h>

#include <cstdio>
#include <iostream>

#include "dns_sd.h"
#include "escl/escl_service.h"
#include "http/access_token.h"
#include "http/http_daemon.h"
#include "image_encoder.h"
#include "listen_address.h"
#include "ocr_languages.h"
#include "page/page_api.h"
#include "page/page_jobs.h"
#include "page/static_files.h"
#include "page_recognition.h"
#include "scanner_device.h"
#include "scanner_lease.h"
#include "server_options.h"

namespace {

// Runs the server from command line to exit. RunServer blocks the stop signals, loads the token,
// checks OCR, opens the scanner, and only then starts the lease, the services and HTTP; it sleeps
// in sigwait until a signal comes. StopServices undoes the part from the scanner on, both at
// shutdown and when a later start step fails: jobs end first, then the lease forgets its holder,
// and the device is closed last.
void StopServices(const ServerOptions& options) {
    StopPageJobs();
    StopEsclService();
    StopScannerLease();
    CloseServedScanner(options);
}

} // namespace

int RunServer(int argc, char** argv) {
    ServerOptions options;
    int status = ParseServerOptions(argc, argv, &options, std::cout, std::cerr);
    // Zero or more is an exit status, as after --help or a bad option; -1 means go on.
    if (status >= 0) return status;

    // The signals are taken by sigwait below; every thread started from
    // here on inherits the mask, so none of them is interrupted by one.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // Writing to a connection the client has closed then fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    std::string error;
    std::string token;
    std::string tokenFile = TokenFilePath(options.tokenFile);
    std::string warning;
    // With no token file the load is skipped and token stays empty, which below means that no
    // token is asked for.
    if (!tokenFile.empty() && !LoadAccessToken(tokenFile, &token, &error, &warning)) {
        std::fprintf(stderr, "qv70d: %s\n", error.c_str());
        return 1;
    }
    if (!warning.empty()) std::fprintf(stderr, "qv70d: warning: %s\n", warning.c_str());
    if (!options.ocrLanguages.empty()) {
        // Checked before the scanner is taken: the data are there and the
        // engine starts with them.
        std::string dataDir;
        // The engine is started only if the data were found, since it needs the dataDir filled in
        // by the first call.
        if (!FindOcrLanguages(options.ocrLanguages, &dataDir, &error) ||
            !StartOcrEngine(dataDir, options.ocrLanguages, &error)) {
            std::fprintf(stderr, "qv70d: --ocr: %s\n", error.c_str());
            return 1;
        }
        SetEncoderOcr(options.ocrLanguages, dataDir);
        std::fprintf(stderr, "qv70d: eSCL PDF pages get a text layer (%s)\n",
                     options.ocrLanguages.c_str());
    }
    ScannerModel model;
    // OpenServedScanner leaves nothing open when it fails, so StopServices isn't needed yet.
    if (!OpenServedScanner(options, &model, &error)) {
        std::fprintf(stderr, "qv70d: %s\n", error.c_str());
        return 1;
    }
    // Overwrites the whole lease, holder included, so it has to come before anything that could
    // take the scanner.
    StartScannerLease(model.hasFeeder, options.jobTimeout);
    StartEsclService(model, !token.empty() && !options.esclWithoutToken);
    if (!StartPageJobs(&error)) {
        std::fprintf(stderr, "qv70d: %s\n", error.c_str());
        StopServices(options);
        return 1;
    }
    StartPageApi(model, WebDirectory());
    // The page's files and API own their paths; eSCL answers the rest.
    Router router;
    router.groups = {&PageFileRoutes(), &PageApiRoutes(), &EsclRoutes()};
    router.hosts = MachineHostAllowList(options.hostNames);
    // Each name gets a leading ", " so the list can follow "localhost" in the message below. It is
    // built now because router is moved into the daemon.
    std::string names;
    for (const std::string& name : router.hosts.names)
        names += ", " + name;
    router.token = token;
    router.esclWithoutToken = options.esclWithoutToken;
    bool hasToken = !token.empty();
    // The router has its own copy by now. This one is overwritten at the same length, so hasToken
    // is what later code must ask.
    token.assign(token.size(), '\0');
    uint16_t port = 0;
    bool bothFamilies = false;
    // port comes back from the daemon because --listen may give port 0; the messages and DNS-SD
    // use the returned value.
    if (!StartHttpDaemon(options.listen, std::move(router), &port, &bothFamilies, &error)) {
        std::fprintf(stderr, "qv70d: %s\n", error.c_str());
        StopServices(options);
        return 1;
    }
    std::string host = UrlHost(options.listen);
    const char* address = host.c_str();
    std::fprintf(stderr, "qv70d: serving \"%s\" on http://%s:%u/eSCL%s\n", model.name.c_str(),
                 address, port,
                 bothFamilies                        ? " (every network, IPv4 and IPv6)"
                 : IsWildcardAddress(options.listen) ? " (every network, IPv4 only: no IPv6 here)"
                                                     : "");
    std::fprintf(stderr, "qv70d: scan page on http://%s:%u/%s\n", address, port,
                 hasToken ? " (the page and its API need the access token)" : "");
    std::fprintf(stderr,
                 "qv70d: answering requests for localhost%s and this machine's addresses "
                 "(other names with --host-name)\n",
                 names.c_str());
    if (hasToken && !options.esclWithoutToken)
        std::fprintf(stderr, "qv70d: eSCL needs the access token too; clients that cannot send "
                             "one need --escl-without-token\n");
    // Advertised only once HTTP is up, so that clients who find the scanner can reach it.
    if (options.dnsSd) StartDnsSd(model, options.listen, bothFamilies, port);

    int received = 0;
    // A stop signal that came during the start is still pending, as it was blocked, and is taken
    // here at once.
    sigwait(&stop, &received);
    std::fprintf(stderr, "qv70d: stopping (%s)\n",
                 received == SIGTERM  ? "SIGTERM"
                 : received == SIGINT ? "SIGINT"
                                      : "SIGHUP");
    // Stops in reverse order: no new clients are drawn in, then no requests arrive, and then the
    // jobs and the scanner can go.
    if (options.dnsSd) StopDnsSd();
    StopHttpDaemon();
    StopServices(options);
    return 0;
}
