// Services the core hands straight to the backend: settings, the platform
// version, the shared instance counter and the modules' string resources.
#include "backend_ops.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"

// Forwards each call to the backend that Backend() returns at that moment and keeps no state here,
// so switching to the null backend takes effect from the next call. Only the string loader adds a
// check of its own.
int32_t PlatformGetSettingInt(const char* section, const char* key, int32_t def,
                              const char* fileName) {
    return Backend().settingInt(section, key, def, fileName);
}

void PlatformSetConfigDir(const char* dir) {
    Backend().setConfigDir(dir);
}

bool PlatformVersionAccepted() {
    return Backend().versionAccepted();
}

int32_t PlatformCounterIncrement() {
    return Backend().counterIncrement();
}
int32_t PlatformCounterDecrement() {
    return Backend().counterDecrement();
}
int32_t PlatformCounterRead() {
    return Backend().counterRead();
}
void PlatformSetCounterName(const char* name) {
    Backend().setCounterName(name);
}
void PlatformRemoveCounter() {
    Backend().removeCounter();
}

void* PlatformModuleInstance(const void* address) {
    return Backend().moduleInstance(address);
}

int32_t PlatformLoadString(void* module, uint32_t id, char* buffer, int32_t bufferSize) {
    // The write below needs room for at least one byte.
    if (buffer == nullptr || bufferSize <= 0) return 0;
    // Leaves the caller a terminated string even if the backend writes nothing.
    buffer[0] = '\0';
    return Backend().loadString(module, id, buffer, bufferSize);
}
