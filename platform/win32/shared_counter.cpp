// Instance counter in a data section shared by every process that has the
// library loaded, counting live processes only: one slot per process. A
// slot's 64-bit word holds a generation and the count of the process that
// claimed it in that generation; the claimer holds a named event of the
// slot and generation for as long as it lives, and the system closes it
// however the process ends. A slot whose event is gone counts nothing and
// is free for the next process. A test may name a mapping of its own
// instead of the section, so parallel test programs never meet.
#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "win32_backend.h"

namespace {

constexpr int kSlots = 128;

// Slot word: generation in the high half (0 = never claimed), count in the
// low half. One word, so a reader never pairs a new claimer's generation
// with the count a dead one left.
struct CounterObject {
    volatile LONGLONG slot[kSlots];
};

CounterObject gShared __attribute__((section(".shared"), shared)) = {};

constexpr char kDefaultName[] = "qv70_32_live";

uint32_t Generation(LONGLONG word) {
    return static_cast<uint32_t>(static_cast<ULONGLONG>(word) >> 32);
}
int32_t Count(LONGLONG word) {
    return static_cast<int32_t>(static_cast<uint32_t>(word));
}
LONGLONG Word(uint32_t generation, int32_t count) {
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(generation) << 32) |
                                 static_cast<uint32_t>(count));
}

LONGLONG Load(volatile LONGLONG* word) {
    return InterlockedCompareExchange64(word, 0, 0);
}

std::mutex gLock;
std::string gTestName;
HANDLE gTestMapping = nullptr;
CounterObject* gTestObject = nullptr;

// This process's slot in the current object.
struct Hold {
    int slot = -1;
    uint32_t generation = 0;
    HANDLE alive = nullptr; // the slot's event, held for the life of the process
};
Hold gHold;

// The event that says the holder of slot in generation lives. Global, as
// the section is shared by the processes of every session.
std::string AliveName(int slot, uint32_t generation) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%d.%lu", slot, static_cast<unsigned long>(generation));
    return "Global\\" + (gTestName.empty() ? std::string(kDefaultName) : gTestName) + suffix;
}

// An event that cannot be opened for any reason but its absence (another
// user's) belongs to a live holder.
bool HolderLives(int slot, uint32_t generation) {
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, AliveName(slot, generation).c_str());
    if (event != nullptr) {
        CloseHandle(event);
        return true;
    }
    return GetLastError() != ERROR_FILE_NOT_FOUND;
}

void DropHold() {
    if (gHold.alive != nullptr) CloseHandle(gHold.alive);
    gHold = Hold{};
}

// The current object; caller holds gLock.
CounterObject* Object() {
    if (gTestName.empty()) return &gShared;
    if (gTestObject == nullptr) {
        gTestMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                          sizeof(CounterObject), gTestName.c_str());
        if (gTestMapping == nullptr) return nullptr;
        gTestObject = static_cast<CounterObject*>(
            MapViewOfFile(gTestMapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(CounterObject)));
    }
    return gTestObject;
}

void CloseTestMapping() {
    DropHold();
    if (gTestObject != nullptr) UnmapViewOfFile(gTestObject);
    if (gTestMapping != nullptr) CloseHandle(gTestMapping);
    gTestObject = nullptr;
    gTestMapping = nullptr;
}

// Takes a slot no live process holds, its count starting at 0 in a new
// generation. The event comes first: until the word names its generation,
// readers see the old one, dead. Caller holds gLock.
bool ClaimSlot(CounterObject* object) {
    if (gHold.slot >= 0) return true;
    for (int slot = 0; slot < kSlots; ++slot) {
        const LONGLONG word = Load(&object->slot[slot]);
        const uint32_t generation = Generation(word);
        if (generation != 0 && HolderLives(slot, generation)) continue;
        const uint32_t next = generation + 1 != 0 ? generation + 1 : 1;
        HANDLE alive = CreateEventA(nullptr, TRUE, FALSE, AliveName(slot, next).c_str());
        if (alive == nullptr) continue;
        // Another claimer of the same slot got there first.
        if (GetLastError() == ERROR_ALREADY_EXISTS ||
            InterlockedCompareExchange64(&object->slot[slot], Word(next, 0), word) != word) {
            CloseHandle(alive);
            continue;
        }
        gHold = Hold{slot, next, alive};
        return true;
    }
    return false;
}

// The slots of live processes, each with its count. Caller holds gLock.
template <typename Visit> void ForLiveSlots(CounterObject* object, Visit visit) {
    for (int slot = 0; slot < kSlots; ++slot) {
        const LONGLONG word = Load(&object->slot[slot]);
        const uint32_t generation = Generation(word);
        if (generation == 0) continue;
        const bool ours = slot == gHold.slot && generation == gHold.generation;
        if (ours || HolderLives(slot, generation)) visit(slot, word);
    }
}

int32_t Sum(CounterObject* object) {
    int64_t total = 0;
    ForLiveSlots(object, [&total](int, LONGLONG word) { total += Count(word); });
    return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

// One off the slot's count in the generation seen, unless it is 0.
bool TakeOne(CounterObject* object, int slot, LONGLONG word) {
    while (Count(word) > 0) {
        const LONGLONG seen = InterlockedCompareExchange64(
            &object->slot[slot], Word(Generation(word), Count(word) - 1), word);
        if (seen == word) return true;
        if (Generation(seen) != Generation(word)) return false; // a new holder's count
        word = seen;
    }
    return false;
}

} // namespace

// A counter that cannot be had reads as 0 and changes nothing.
int32_t SharedCounterIncrement() {
    std::lock_guard<std::mutex> guard(gLock);
    CounterObject* object = Object();
    if (object == nullptr) return 0;
    // With every slot held by live processes this one cannot be counted.
    if (ClaimSlot(object)) InterlockedIncrement64(&object->slot[gHold.slot]);
    return Sum(object);
}

// One off the count unless it is 0: this process's own share first, else
// the share of another live process (a close without an open still takes
// one off, as with one counter shared by all).
int32_t SharedCounterDecrement() {
    std::lock_guard<std::mutex> guard(gLock);
    CounterObject* object = Object();
    if (object == nullptr) return 0;
    bool taken = gHold.slot >= 0 && TakeOne(object, gHold.slot, Load(&object->slot[gHold.slot]));
    if (!taken) {
        ForLiveSlots(object, [&](int slot, LONGLONG word) {
            if (!taken && slot != gHold.slot) taken = TakeOne(object, slot, word);
        });
    }
    return Sum(object);
}

int32_t SharedCounterRead() {
    std::lock_guard<std::mutex> guard(gLock);
    CounterObject* object = Object();
    return object != nullptr ? Sum(object) : 0;
}

void SharedCounterSetName(const char* name) {
    std::lock_guard<std::mutex> guard(gLock);
    CloseTestMapping();
    gTestName = name != nullptr ? name : "";
    for (char& c : gTestName)
        if (c == '/' || c == '\\') c = '_';
}

// A named mapping goes with its last handle; this process lets go of it
// and of its share in it.
void SharedCounterRemove() {
    std::lock_guard<std::mutex> guard(gLock);
    CloseTestMapping();
}
