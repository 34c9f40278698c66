// The command line of qv70d.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "scanner.h"

struct ServerOptions {
    // The scanner: -d, --virtual-* and --settings-dir.
    ScannerChoice device;
    sockaddr_storage listen{}; // 127.0.0.1:8090 unless --listen says otherwise
    std::string name;          // the name clients show ("" = from the product)
    std::string uuid;          // "" = derived from this machine and the scanner
    bool dnsSd = true;
    bool feeder = true;            // whether the ADF is offered
    int jobTimeout = 120;          // seconds a job may wait for its client before it is dropped
    std::string tokenFile;         // "" = the scan page and its API need no token
    bool esclWithoutToken = false; // eSCL stays open when a token is set
    std::vector<std::string> hostNames; // answered besides the machine's own (--host-name)
    std::string ocrLanguages;           // "eng+deu": eSCL PDF pages get a text layer (--ocr)
};

// Parses and checks the command line. -1 when the server should start;
// otherwise the exit status: 0 after --help or --version, 2 after a usage
// error (one line on err).
int ParseServerOptions(int argc, const char* const* argv, ServerOptions* options, std::ostream& out,
                       std::ostream& err);
