// Helper process of the shared-section test: one open of the shared
// counter, ended without taking it back; the exit code is the count it saw.
#include "qv70_platform.h"

int main() {
    return PlatformCounterIncrement();
}
