// Making, locking and cleaning up results folders. The lock is flock() on
// the folder itself: the kernel drops it when its process ends, however it
// ends.
#include "page/results_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr const char kPrefix[] = "qv70d-";
constexpr size_t kNameLength = sizeof kPrefix - 1 + 6;

// The descriptor holding this process's lock; kept open until it ends.
int gLockFd = -1;

bool NamedAsOurs(const char* name) {
    return std::strlen(name) == kNameLength && std::strncmp(name, kPrefix, sizeof kPrefix - 1) == 0;
}

// Removes the plain files in the open folder dirFd and then the folder
// name in base; false when anything stays.
bool RemoveFolder(int baseFd, const char* name, int dirFd) {
    int listFd = dup(dirFd);
    DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0) close(listFd);
        return false;
    }
    std::vector<std::string> files;
    while (dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            files.emplace_back(entry->d_name);
    closedir(dir);
    for (const std::string& file : files)
        unlinkat(dirFd, file.c_str(), 0); // a folder inside stays, and so does this one
    return unlinkat(baseFd, name, AT_REMOVEDIR) == 0;
}

} // namespace

int RemoveOrphanedResultsFolders(const std::string& base) {
    int baseFd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0) return 0;
    int listFd = dup(baseFd);
    DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0) close(listFd);
        close(baseFd);
        return 0;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
        if (NamedAsOurs(entry->d_name)) names.emplace_back(entry->d_name);
    closedir(dir);
    int removed = 0;
    for (const std::string& name : names) {
        // Never through a link, and only this user's.
        int fd = openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        bool ours = fstat(fd, &info) == 0 && info.st_uid == geteuid();
        // Locked: its server runs. Unlocked: it is gone, and the lock held
        // meanwhile keeps a server starting now from taking the folder.
        if (ours && flock(fd, LOCK_EX | LOCK_NB) == 0 && RemoveFolder(baseFd, name.c_str(), fd))
            ++removed;
        close(fd);
    }
    close(baseFd);
    return removed;
}

bool MakeResultsFolder(const std::string& base, std::string* folder, std::string* error) {
    if (int removed = RemoveOrphanedResultsFolders(base))
        std::fprintf(stderr, "qv70d: removed %d results folder%s left by servers that are gone\n",
                     removed, removed == 1 ? "" : "s");
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string pattern = base + "/" + kPrefix + "XXXXXX";
        if (!mkdtemp(pattern.data())) {
            *error =
                "cannot create a folder for scan results in " + base + ": " + std::strerror(errno);
            return false;
        }
        int fd = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat held {
        }, named{};
        // Another server cleaning up may have taken it between mkdtemp and
        // the lock: then it is gone, or no longer the one locked.
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
            lstat(pattern.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            if (gLockFd >= 0) close(gLockFd);
            gLockFd = fd;
            *folder = pattern; // mkdtemp makes it 0700
            return true;
        }
        if (fd >= 0) close(fd);
    }
    *error = "cannot lock a folder for scan results in " + base;
    return false;
}
