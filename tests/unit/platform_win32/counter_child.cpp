// Helper process of the shared-counter tests. Without arguments: one open of
// the shared section, ended without taking it back; the exit code is the
// count it saw. "hold NAME EVENT N": N opens of counter NAME, then EVENT is
// set and the process holds on until it is ended (or two minutes pass).
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "qv70_platform.h"
#include "qv70_platform_testing.h"

int main(int argc, char** argv) {
    if (argc < 5 || std::strcmp(argv[1], "hold") != 0) return PlatformCounterIncrement();
    PlatformSetCounterName(argv[2]);
    int32_t seen = 0;
    for (int i = std::atoi(argv[4]); i > 0; --i)
        seen = PlatformCounterIncrement();
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
    if (ready == nullptr || !SetEvent(ready)) return 100;
    Sleep(120000);
    return seen;
}
