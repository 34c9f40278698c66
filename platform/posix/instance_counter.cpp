// Instance counter shared by every process of one user: a POSIX shared
// memory object holding one 32-bit counter, changed with lock-free atomics.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "qv70_platform.h"

namespace {

constexpr off_t kObjectSize = sizeof(int32_t);

std::mutex gNameLock;
std::string gNameOverride;

std::string CounterName() {
    std::lock_guard<std::mutex> guard(gNameLock);
    if (!gNameOverride.empty()) return gNameOverride;
    char name[64];
    std::snprintf(name, sizeof name, "/qv70_32_count_%u", static_cast<unsigned>(geteuid()));
    return name;
}

// Maps the counter, creating it on first use. Refuses an object of another
// owner, one others can write, or one of a size this code did not make.
int32_t* MapCounter() {
    std::string name = CounterName();
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) return nullptr;
    struct stat info {};
    bool usable = fstat(fd, &info) == 0 && info.st_uid == geteuid() &&
                  (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
    // A fresh object has size 0; two processes racing here both extend it
    // to the same size, which keeps whatever the first one wrote.
    if (usable && info.st_size == 0) {
        usable = ftruncate(fd, kObjectSize) == 0 && fstat(fd, &info) == 0;
    }
    if (usable && info.st_size != kObjectSize) usable = false;
    void* mapping =
        usable ? mmap(nullptr, kObjectSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    close(fd);
    return mapping != MAP_FAILED ? static_cast<int32_t*>(mapping) : nullptr;
}

void Unmap(int32_t* counter) {
    munmap(counter, kObjectSize);
}

} // namespace

// A counter that cannot be had reads as 0 and changes nothing.
int32_t PlatformCounterIncrement() {
    int32_t* counter = MapCounter();
    if (counter == nullptr) return 0;
    int32_t value = __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);
    Unmap(counter);
    return value;
}

int32_t PlatformCounterDecrement() {
    int32_t* counter = MapCounter();
    if (counter == nullptr) return 0;
    int32_t value = __atomic_load_n(counter, __ATOMIC_SEQ_CST);
    while (value > 0 && !__atomic_compare_exchange_n(counter, &value, value - 1, true,
                                                     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
    int32_t result = value > 0 ? value - 1 : value;
    Unmap(counter);
    return result;
}

int32_t PlatformCounterRead() {
    int32_t* counter = MapCounter();
    if (counter == nullptr) return 0;
    int32_t value = __atomic_load_n(counter, __ATOMIC_SEQ_CST);
    Unmap(counter);
    return value;
}

void PlatformSetCounterName(const char* name) {
    std::lock_guard<std::mutex> guard(gNameLock);
    if (name == nullptr || name[0] == '\0') {
        gNameOverride.clear();
    } else {
        gNameOverride = name[0] == '/' ? name : std::string("/") + name;
    }
}

void PlatformRemoveCounter() {
    shm_unlink(CounterName().c_str());
}
