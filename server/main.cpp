// qv70d: the scanner on the network as a driverless eSCL scanner.
#include "server_main.h"

int main(int argc, char** argv) {
    return RunServer(argc, argv);
}
