/*
 * Hands the command line to RunFrontend and returns its result as the exit status.
 */
#include "frontend.h"

int main(int argc, char** argv) {
    return RunFrontend(argc, argv);
}
