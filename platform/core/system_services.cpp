// Services the core hands straight to the system backend: settings, the
// platform version and the shared instance counter.
#include "backend_ops.h"
#include "qv70_platform.h"

int32_t PlatformGetSettingInt(const char* section, const char* key, int32_t def,
                              const char* fileName) {
    return kPlatformBackend.settingInt(section, key, def, fileName);
}

bool PlatformVersionAccepted() {
    return kPlatformBackend.versionAccepted();
}

int32_t PlatformCounterIncrement() {
    return kPlatformBackend.counterIncrement();
}
int32_t PlatformCounterDecrement() {
    return kPlatformBackend.counterDecrement();
}
int32_t PlatformCounterRead() {
    return kPlatformBackend.counterRead();
}
