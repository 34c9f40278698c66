// qv70d from start to stop: options, the scanner, HTTP, DNS-SD, and a clean
// end on SIGTERM, SIGINT or SIGHUP.
#pragma once

int RunServer(int argc, char** argv);
