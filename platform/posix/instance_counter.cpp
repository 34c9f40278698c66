// Instance counter shared by every process of one user, counting live
// processes only: a POSIX shared-memory object with one slot per process.
// A process owns its slot by holding a write lock on the slot's byte; the
// kernel drops the lock when the process ends, however it ends, so a slot
// whose byte is unlocked counts nothing and is free for the next process.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "posix_backend.h"
#include "qv70_platform.h"

namespace {

constexpr int kSlots = 128;

// The object's layout; its size tells it apart from objects of other
// layouts (the first counter was one bare 32-bit value).
struct CounterObject {
    uint32_t slots;
    int32_t count[kSlots]; // valid only while the slot's byte is locked
};
constexpr off_t kObjectSize = sizeof(CounterObject);

// This process's hold on the current object. Locks are per process and do
// not pass to a child made by fork, so a child starts afresh.
struct Hold {
    pid_t owner = 0;
    std::string name; // the object the state below belongs to
    int fd = -1;      // kept open: closing any descriptor of it drops our locks
    CounterObject* object = nullptr;
    int slot = -1;
};

std::mutex gLock;
std::string gNameOverride;
Hold gHold;

std::string CounterName() {
    if (!gNameOverride.empty()) return gNameOverride;
    char name[64];
    std::snprintf(name, sizeof name, "/qv70_32_live_%u", static_cast<unsigned>(geteuid()));
    return name;
}

void Drop(Hold& hold) {
    // In a forked child the mapping and descriptor are copies; the locks
    // were never ours.
    if (hold.object != nullptr) munmap(hold.object, kObjectSize);
    if (hold.fd >= 0) close(hold.fd);
    hold = Hold{};
}

// Opens and maps the current object, creating it on first use. Refuses an
// object of another owner, one others can reach, or one of a foreign size.
// Caller holds gLock.
CounterObject* Attach() {
    std::string name = CounterName();
    if (gHold.owner == getpid() && gHold.name == name && gHold.object != nullptr)
        return gHold.object;
    Drop(gHold);

    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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
    if (mapping == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    gHold.owner = getpid();
    gHold.name = name;
    gHold.fd = fd;
    gHold.object = static_cast<CounterObject*>(mapping);
    return gHold.object;
}

bool LockByte(int fd, int slot, short type, int command, struct flock* out = nullptr) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = slot;
    lock.l_len = 1;
    bool ok = fcntl(fd, command, &lock) == 0;
    if (out != nullptr) *out = lock;
    return ok;
}

// Takes a free slot for this process; its count starts at 0 whatever a
// dead owner left there. Caller holds gLock.
bool ClaimSlot(CounterObject* object) {
    if (gHold.slot >= 0) return true;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!LockByte(gHold.fd, slot, F_WRLCK, F_SETLK)) continue;
        __atomic_store_n(&object->count[slot], 0, __ATOMIC_SEQ_CST);
        gHold.slot = slot;
        return true;
    }
    return false;
}

// The sum over the slots of live processes. Caller holds gLock.
int32_t Sum(CounterObject* object) {
    int64_t total = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        bool live = slot == gHold.slot;
        if (!live) {
            // Our own locks never show here; another process's lock does.
            struct flock probe {};
            live = LockByte(gHold.fd, slot, F_WRLCK, F_GETLK, &probe) && probe.l_type != F_UNLCK;
        }
        if (live) total += __atomic_load_n(&object->count[slot], __ATOMIC_SEQ_CST);
    }
    return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

} // namespace

// A counter that cannot be had reads as 0 and changes nothing.
int32_t PosixCounterIncrement() {
    std::lock_guard<std::mutex> guard(gLock);
    CounterObject* object = Attach();
    if (object == nullptr) return 0;
    // With every slot taken by live processes this one cannot be counted.
    if (ClaimSlot(object)) __atomic_add_fetch(&object->count[gHold.slot], 1, __ATOMIC_SEQ_CST);
    return Sum(object);
}

// One off the count unless it is 0: this process's own share first, else
// the share of another live process (a close without an open still takes
// one off, as with one counter shared by all).
int32_t PosixCounterDecrement() {
    std::lock_guard<std::mutex> guard(gLock);
    CounterObject* object = Attach();
    if (object == nullptr) return 0;
    auto takeOne = [object](int slot) {
        int32_t value = __atomic_load_n(&object->count[slot], __ATOMIC_SEQ_CST);
        while (value > 0 &&
               !__atomic_compare_exchange_n(&object->count[slot], &value, value - 1, true,
                                            __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
        }
        return value > 0;
    };
    bool taken = gHold.slot >= 0 && takeOne(gHold.slot);
    for (int slot = 0; !taken && slot < kSlots; ++slot) {
        if (slot == gHold.slot) continue;
        struct flock probe {};
        if (LockByte(gHold.fd, slot, F_WRLCK, F_GETLK, &probe) && probe.l_type != F_UNLCK)
            taken = takeOne(slot);
    }
    return Sum(object);
}

int32_t PosixCounterRead() {
    std::lock_guard<std::mutex> guard(gLock);
    CounterObject* object = Attach();
    return object != nullptr ? Sum(object) : 0;
}

void PosixSetCounterName(const char* name) {
    std::lock_guard<std::mutex> guard(gLock);
    if (name == nullptr || name[0] == '\0') {
        gNameOverride.clear();
    } else {
        gNameOverride = name[0] == '/' ? name : std::string("/") + name;
    }
}

void PosixRemoveCounter() {
    std::lock_guard<std::mutex> guard(gLock);
    shm_unlink(CounterName().c_str());
    if (gHold.name == CounterName()) Drop(gHold);
}
