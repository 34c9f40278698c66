// qv70d's command line, parsed with CLI11.
#include "server_options.h"

#include <arpa/inet.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdlib>
#include <ostream>

#include "http/host_check.h"
#include "listen_address.h"

// Turns the command line into ServerOptions and tells the caller whether to go on: -1 to run,
// otherwise the exit status, 0 after help or version and 2 for a bad option. CLI11 writes most
// values straight into *o while parsing. The listen address, the virtual documents and the two
// --no flags go through locals and are converted afterwards, along with the checks of UUID and
// host names. *o may therefore be partly filled when an error is returned.
int ParseServerOptions(int argc, const char* const* argv, ServerOptions* o, std::ostream& out,
                       std::ostream& err) {
    CLI::App app{"Serves a qv70 family scanner (or the virtual one) on the network as a "
                 "driverless eSCL scanner.",
                 "qv70d"};
    app.set_version_flag("-V,--version", "qv70d " QV70D_VERSION);
    // The default goes through ParseListenAddress like a given value, so it must stay valid there.
    std::string listen = "127.0.0.1:8090";
    // The option is bound to the field by reference: when it isn't given, the field keeps the
    // value it had before the call.
    app.add_option("-d,--device", o->device.device,
                   "'virtual' for the virtual scanner, or a device path tried first; default: "
                   "the driver's own search")
        ->type_name("DEV");
    app.add_option("--virtual-model", o->device.virtualScanner.model,
                   "preset of the virtual scanner (default qx77p)")
        ->type_name("NAME");
    // Bound by reference as well, so the vector has to live until parse has run.
    std::vector<std::string> documents;
    app.add_option("--virtual-document", documents,
                   "a PNG laid on the virtual glass (default: the built-in test chart); given "
                   "several times, one for each feeder page in turn")
        ->type_name("FILE");
    // A check that fails makes parse throw, so values out of range end in the catch block below
    // with status 2.
    app.add_option("--virtual-pages", o->device.virtualScanner.pages,
                   "pages in the virtual feeder, 0 to 1000 (default 1)")
        ->type_name("N")
        ->check(CLI::Range(0, 1000));
    app.add_option("--virtual-fault", o->device.virtualScanner.fault,
                   "a fault of the virtual scanner: not-ready, device-error, no-inquiry, "
                   "out-of-memory, early-end")
        ->type_name("FAULT")
        ->check(CLI::IsMember(
            {"not-ready", "device-error", "no-inquiry", "out-of-memory", "early-end"}));
    app.add_option("--settings-dir", o->device.settingsDir,
                   "where qv70_32.ini is read (otherwise $QV70_CONFIG_DIR, else /etc/qv70)")
        ->type_name("DIR");
    app.add_option("--listen", listen,
                   "address (or localhost) and port to serve on (default 127.0.0.1:8090; an IPv6 "
                   "address in brackets, as [::1]:8090 or [fe80::1%eth0]:8090; 0.0.0.0:PORT or "
                   "[::]:PORT shares the scanner on every network, over IPv4 and IPv6; port 0 "
                   "takes any free port)")
        ->type_name("ADDR:PORT");
    app.add_option("--name", o->name, "the scanner's name on the network (default: qv70 PRODUCT)")
        ->type_name("NAME");
    app.add_option("--uuid", o->uuid,
                   "the scanner's UUID (default: derived from this machine and the scanner)")
        ->type_name("UUID");
    // Both flags are negative on the command line but positive in ServerOptions; they are inverted
    // at the end.
    bool noDnsSd = false;
    bool noFeeder = false;
    app.add_flag("--no-dns-sd", noDnsSd, "do not advertise the scanner with DNS-SD");
    app.add_flag("--no-feeder", noFeeder, "the scanner has no document feeder");
    app.add_option("--job-timeout", o->jobTimeout,
                   "seconds a scan job may wait for its client before it is dropped (default 120)")
        ->type_name("SEC")
        ->check(CLI::Range(1, 86400));
    app.add_option("--token-file", o->tokenFile,
                   "a file whose first line is the access token the scan page and its API need "
                   "(and eSCL, unless --escl-without-token)")
        ->type_name("FILE");
    app.add_flag(
        "--escl-without-token", o->esclWithoutToken,
        "with --token-file: eSCL clients (which cannot send a token) are served without it");
    app.add_option("--host-name", o->hostNames,
                   "a name (or address) clients reach the scanner by, besides this machine's "
                   "own names and addresses; requests for other names get 421 (repeatable)")
        ->type_name("NAME");
    app.add_option("--ocr", o->ocrLanguages,
                   "eSCL PDF pages get an invisible text layer recognized in these Tesseract "
                   "languages (eng, or eng+deu; the data must be installed)")
        ->type_name("LANG[+LANG]");
    app.footer("SIGTERM, SIGINT and SIGHUP end a scan under way properly and stop the server; "
               "nothing is reloaded (a new token takes a restart). Requests are answered for "
               "localhost, this machine's names and addresses and the --host-name names only.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as exceptions with exit code 0; app.exit prints their
        // text to out and returns 0.
        if (e.get_exit_code() == 0) return app.exit(e, out, err);
        // Real errors get the server's own prefix and status 2 instead of CLI11's message format
        // and codes.
        err << "qv70d: bad option: " << e.what() << '\n';
        return 2;
    }
    if (!ParseListenAddress(listen, &o->listen)) {
        err << "qv70d: bad option: --listen takes an IPv4 address (or a name of the loopback, as "
               "localhost) or a bracketed IPv6 address (a link-local one with its interface) "
               "and a port, as 127.0.0.1:8090, [::1]:8090 or [fe80::1%eth0]:8090\n";
        return 2;
    }
    // Checked only when given, since an empty uuid makes OpenServedScanner derive one. That
    // function also cuts the serial number from the last twelve characters, which the length check
    // here guarantees for a given UUID.
    if (!o->uuid.empty()) {
        // 36 characters are 32 digits and 4 hyphens.
        bool ok = o->uuid.size() == 36;
        for (size_t i = 0; ok && i < o->uuid.size(); ++i) {
            // The groups of 8-4-4-4-12 put the hyphens at index 8, 8+5 = 13, 18 and 23.
            bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            // The cast matters: isxdigit is undefined for a negative char, which a byte above 127
            // can be. Upper and lower case digits both pass and are kept as typed.
            ok = dash ? o->uuid[i] == '-' : std::isxdigit(static_cast<unsigned char>(o->uuid[i]));
        }
        if (!ok) {
            err << "qv70d: bad option: --uuid takes a UUID as 8-4-4-4-12 hexadecimal digits\n";
            return 2;
        }
    }
    // The first invalid name ends the start, so no bad entry is silently dropped from the list.
    for (const std::string& name : o->hostNames)
        if (!ValidHostName(name)) {
            err << "qv70d: bad option: --host-name takes a host name (letters, digits, '-' and "
                   "'.') or an address, not \""
                << name << "\"\n";
            return 2;
        }
    // The first document always becomes the one on the glass. With a, b and c given, document is a
    // and feederDocuments is a, b, c; with a alone, feederDocuments is left untouched.
    if (!documents.empty()) o->device.virtualScanner.document = documents.front();
    if (documents.size() > 1) o->device.virtualScanner.feederDocuments = documents;
    o->dnsSd = !noDnsSd;
    o->feeder = !noFeeder;
    // Negative, so it can't be mistaken for an exit status.
    return -1;
}
