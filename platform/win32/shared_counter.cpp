// Instance counter in a data section shared by every process that has the
// library loaded: the system drops it with the last of them. A test may
// name a mapping of its own instead, so parallel test programs never meet.
#include <windows.h>

#include <mutex>
#include <string>

#include "qv70_platform_testing.h"
#include "win32_backend.h"

namespace {

volatile LONG gSharedCount __attribute__((section(".shared"), shared)) = 0;

std::mutex gLock;
std::string gTestName;
HANDLE gTestMapping = nullptr;
volatile LONG* gTestCount = nullptr;

volatile LONG* Counter() {
    std::lock_guard<std::mutex> guard(gLock);
    if (gTestName.empty()) return &gSharedCount;
    if (gTestCount == nullptr) {
        gTestMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                          sizeof(LONG), gTestName.c_str());
        if (gTestMapping == nullptr) return nullptr;
        gTestCount = static_cast<volatile LONG*>(
            MapViewOfFile(gTestMapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG)));
    }
    return gTestCount;
}

void CloseTestMapping() {
    if (gTestCount != nullptr) UnmapViewOfFile(const_cast<LONG*>(gTestCount));
    if (gTestMapping != nullptr) CloseHandle(gTestMapping);
    gTestCount = nullptr;
    gTestMapping = nullptr;
}

} // namespace

int32_t SharedCounterIncrement() {
    volatile LONG* counter = Counter();
    return counter != nullptr ? InterlockedIncrement(counter) : 0;
}

int32_t SharedCounterDecrement() {
    volatile LONG* counter = Counter();
    if (counter == nullptr) return 0;
    LONG value = *counter;
    while (value > 0) {
        LONG seen = InterlockedCompareExchange(counter, value - 1, value);
        if (seen == value) return value - 1;
        value = seen;
    }
    return value;
}

int32_t SharedCounterRead() {
    volatile LONG* counter = Counter();
    return counter != nullptr ? InterlockedCompareExchange(counter, 0, 0) : 0;
}

void PlatformSetCounterName(const char* name) {
    std::lock_guard<std::mutex> guard(gLock);
    CloseTestMapping();
    gTestName = name != nullptr ? name : "";
    for (char& c : gTestName)
        if (c == '/' || c == '\\') c = '_';
}

// A named mapping goes with its last handle; this process lets go of it.
void PlatformRemoveCounter() {
    std::lock_guard<std::mutex> guard(gLock);
    CloseTestMapping();
}
