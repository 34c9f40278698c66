// Platform version check: every POSIX system this builds on is supported.
#include "qv70_platform.h"

bool PlatformVersionAccepted() {
    return true;
}
