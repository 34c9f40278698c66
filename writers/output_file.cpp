// Output files: unnamed until complete, then linked or renamed into place.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

std::string Folder(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string TempName(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "." + base + ".partXXXXXX";
}

// The file a symbolic link names, so that the image replaces that file and
// the link stays (as the shell's > would write through it). Other paths
// are returned as they are.
std::string ThroughLinks(const std::string& path) {
    std::string resolved = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (lstat(resolved.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return resolved;
        char target[4096];
        ssize_t length = readlink(resolved.c_str(), target, sizeof target - 1);
        if (length < 0) return resolved;
        target[length] = '\0';
        size_t slash = resolved.rfind('/');
        if (target[0] == '/' || slash == std::string::npos)
            resolved = target;
        else
            resolved = resolved.substr(0, slash + 1) + target;
    }
    return resolved;
}

bool SystemError(const std::string& what, std::string* error) {
    *error = what + ": " + std::strerror(errno);
    return false;
}

// Gives an unnamed file the name path: straight when path is free, else
// under a fresh name that then replaces path in one step.
bool LinkIntoPlace(int fd, const std::string& path) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    // Without /proc the descriptor itself is linked (which takes a privilege).
    if (errno == ENOENT && linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != EEXIST) return false;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        std::string name = TempName(path);
        name.replace(name.size() - 6, 6, suffix);
        if (linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (std::rename(name.c_str(), path.c_str()) == 0) return true;
        int saved = errno;
        unlink(name.c_str());
        errno = saved;
        return false;
    }
    errno = EEXIST;
    return false;
}

} // namespace

bool OpenOutputFile(const std::string& path, OutputFile* file, std::string* error) {
    *file = OutputFile{};
    struct stat info;
    if (path.empty()) {
        std::fflush(stdout);
        file->fd = STDOUT_FILENO;
        if (fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode)) {
            // With >> every write goes to the end, wherever the offset is.
            int flags = fcntl(STDOUT_FILENO, F_GETFL);
            file->stdoutStart = flags >= 0 && (flags & O_APPEND)
                                    ? static_cast<long>(info.st_size)
                                    : static_cast<long>(lseek(STDOUT_FILENO, 0, SEEK_CUR));
        }
        return true;
    }
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        // A device or a pipe: written in place, never renamed or removed.
        file->fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (file->fd < 0) return SystemError("cannot write " + path, error);
        file->path = path;
        file->inPlace = true;
        return true;
    }
    file->path = ThroughLinks(path);
    bool replaces = stat(file->path.c_str(), &info) == 0;
    // The rename would replace a file the user may not write, taking its
    // place with another owner and mode: refuse as writing it would.
    if (replaces && faccessat(AT_FDCWD, file->path.c_str(), W_OK, AT_EACCESS) != 0)
        return SystemError("cannot write " + path, error);
    file->fd = open(Folder(file->path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (file->fd >= 0) {
        file->unnamed = true;
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
        file->tempPath = TempName(file->path);
        file->fd = mkostemp(file->tempPath.data(), O_CLOEXEC);
        if (file->fd < 0) file->tempPath.clear();
        mode_t mask = umask(0);
        umask(mask);
        if (file->fd >= 0) fchmod(file->fd, 0666 & ~mask);
    }
    if (file->fd < 0) return SystemError("cannot write " + path, error);
    if (replaces) fchmod(file->fd, info.st_mode & 0777);
    return true;
}

bool CommitOutputFile(OutputFile* file, std::string* error) {
    if (file->fd < 0) return true;
    int fd = file->fd;
    file->fd = -1;
    if (fd == STDOUT_FILENO) return true;
    bool ok = true;
    if (file->unnamed) {
        ok = LinkIntoPlace(fd, file->path);
    } else if (!file->tempPath.empty()) {
        ok = std::rename(file->tempPath.c_str(), file->path.c_str()) == 0;
    }
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        if (!file->tempPath.empty()) unlink(file->tempPath.c_str());
        errno = saved;
        return SystemError("cannot write " + file->path, error);
    }
    return true;
}

void DiscardOutputFile(OutputFile* file) {
    if (file->fd < 0) return;
    if (file->fd == STDOUT_FILENO) {
        if (file->stdoutStart >= 0 && ftruncate(STDOUT_FILENO, file->stdoutStart) == 0)
            lseek(STDOUT_FILENO, file->stdoutStart, SEEK_SET);
    } else {
        close(file->fd);
    }
    file->fd = -1;
    if (!file->tempPath.empty()) unlink(file->tempPath.c_str());
}

bool StdoutIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool StdoutIsSeekable() {
    return lseek(STDOUT_FILENO, 0, SEEK_CUR) >= 0;
}
