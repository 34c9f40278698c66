// The server's run: start, wait for a stop signal, stop in order.
#include "server_main.h"

#include <arpa/inet.h>
#include <signal.h>

#include <cstdio>
#include <iostream>

#include "access_token.h"
#include "dns_sd.h"
#include "escl_service.h"
#include "http_daemon.h"
#include "page_api.h"
#include "page_jobs.h"
#include "scanner_device.h"
#include "server_options.h"
#include "static_files.h"

int RunServer(int argc, char** argv) {
    ServerOptions options;
    int status = ParseServerOptions(argc, argv, &options, std::cout, std::cerr);
    if (status >= 0) return status;

    // The signals are taken by sigwait below; every thread started from
    // here on inherits the mask, so none of them is interrupted by one.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string error;
    std::string token;
    std::string tokenFile = TokenFilePath(options.tokenFile);
    if (!tokenFile.empty() && !LoadAccessToken(tokenFile, &token, &error)) {
        std::fprintf(stderr, "qv70d: %s\n", error.c_str());
        return 1;
    }
    ScannerModel model;
    if (!OpenScanner(options, &model, &error)) {
        std::fprintf(stderr, "qv70d: %s\n", error.c_str());
        return 1;
    }
    StartEsclService(model, options.jobTimeout);
    if (!StartPageJobs(model, options.jobTimeout, &error)) {
        std::fprintf(stderr, "qv70d: %s\n", error.c_str());
        StopEsclService();
        CloseScanner(options);
        return 1;
    }
    StartPageApi(model, WebDirectory(), token, options.esclWithoutToken);
    uint16_t port = 0;
    HostRule hosts = HostRuleFor(options.listen.sin_addr, !token.empty(), options.esclWithoutToken);
    if (!StartHttpDaemon(options.listen, hosts, &port, &error)) {
        std::fprintf(stderr, "qv70d: %s\n", error.c_str());
        StopPageApi();
        StopPageJobs();
        StopEsclService();
        CloseScanner(options);
        return 1;
    }
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &options.listen.sin_addr, address, sizeof address);
    std::fprintf(stderr, "qv70d: serving \"%s\" on http://%s:%u/eSCL\n", model.name.c_str(),
                 address, port);
    std::fprintf(stderr, "qv70d: scan page on http://%s:%u/%s\n", address, port,
                 token.empty() ? "" : " (the page and its API need the access token)");
    if (!token.empty() && !options.esclWithoutToken)
        std::fprintf(stderr, "qv70d: eSCL needs the access token too; clients that cannot send "
                             "one need --escl-without-token\n");
    token.assign(token.size(), '\0');
    if (options.dnsSd) StartDnsSd(model, options.listen, port);

    int received = 0;
    sigwait(&stop, &received);
    std::fprintf(stderr, "qv70d: stopping (%s)\n",
                 received == SIGTERM  ? "SIGTERM"
                 : received == SIGINT ? "SIGINT"
                                      : "SIGHUP");
    if (options.dnsSd) StopDnsSd();
    StopHttpDaemon();
    StopPageApi();
    StopPageJobs();
    StopEsclService();
    CloseScanner(options);
    return 0;
}
