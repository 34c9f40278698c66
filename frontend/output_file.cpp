/*
 * Opens, commits or discards one image destination, which is standard output, a device or pipe
 * written in place, or a temporary file renamed over the target. OpenOutputFile picks the kind and
 * leaves a non-null stream on success, then exactly one of CommitOutputFile and DiscardOutputFile
 * ends it. Both reset the stream to null, so a discard after a commit does nothing and can serve
 * as unconditional cleanup.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The temporary file stays in the target's own directory, since rename cannot cross file systems:
// "out/scan.png" gives "out/.scan.png.partXXXXXX".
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
    // The limit ends the walk when links form a loop.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (lstat(resolved.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return resolved;
        char target[4096];
        ssize_t length = readlink(resolved.c_str(), target, sizeof target - 1);
        if (length < 0) return resolved;
        target[length] = '\0';
        // A relative target counts from the link's directory: "/a/link" naming "b/f" becomes
        // "/a/b/f".
        size_t slash = resolved.rfind('/');
        if (target[0] == '/' || slash == std::string::npos)
            resolved = target;
        else
            resolved = resolved.substr(0, slash + 1) + target;
    }
    return resolved;
}

// Reads errno, so it has to run before another call can change it. The false it returns lets
// callers fail in one statement.
bool SystemError(const std::string& what, std::string* error) {
    *error = what + ": " + std::strerror(errno);
    return false;
}

} // namespace

bool OpenOutputFile(const std::string& path, OutputFile* file, std::string* error) {
    *file = OutputFile{path, std::string(), nullptr};
    struct stat info;
    if (path.empty()) {
        file->stream = stdout;
        if (fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode)) {
            // With >> every write goes to the end, wherever the offset is.
            int flags = fcntl(STDOUT_FILENO, F_GETFL);
            // In append mode the offset may still be 0 before the first write, so the size marks
            // the start: 500 bytes already there give 500.
            file->stdoutStart = flags >= 0 && (flags & O_APPEND) ? static_cast<long>(info.st_size)
                                                                 : std::ftell(stdout);
        }
        return true;
    }
    // stat follows links, so a link to a device is written in place too. A path that does not
    // exist yet goes on to the temporary file.
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        // A device or a pipe: written in place, never renamed or removed.
        file->stream = std::fopen(path.c_str(), "wb");
        if (!file->stream) return SystemError("cannot write " + path, error);
        return true;
    }
    file->path = ThroughLinks(path);
    file->tempPath = TempName(file->path);
    int fd = mkstemp(file->tempPath.data());
    if (fd < 0) {
        file->tempPath.clear();
        return SystemError("cannot write " + path, error);
    }
    // mkstemp creates the file for its owner alone. The mask can only be read by setting it, hence
    // the pair of calls; a mask of 022 gives mode 0644.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file->stream = fdopen(fd, "wb");
    if (!file->stream) {
        close(fd);
        unlink(file->tempPath.c_str());
        file->tempPath.clear();
        return SystemError("cannot write " + path, error);
    }
    return true;
}

std::string WorkingPath(const OutputFile& file) {
    return file.tempPath;
}

bool CommitOutputFile(OutputFile* file, std::string* error) {
    if (!file->stream) return true;
    if (file->stream == stdout) {
        file->stream = nullptr;
        if (std::fflush(stdout) != 0) return SystemError("cannot write the image", error);
        return true;
    }
    // Buffered bytes are written here, so a full disk may show up only now.
    bool closed = std::fclose(file->stream) == 0;
    file->stream = nullptr;
    if (!closed) {
        int saved = errno;
        if (!file->tempPath.empty()) unlink(file->tempPath.c_str());
        errno = saved;
        return SystemError("cannot write " + file->path, error);
    }
    if (!file->tempPath.empty() && std::rename(file->tempPath.c_str(), file->path.c_str()) != 0) {
        // unlink may overwrite errno, and the message needs the reason rename failed.
        int saved = errno;
        unlink(file->tempPath.c_str());
        errno = saved;
        return SystemError("cannot write " + file->path, error);
    }
    return true;
}

void DiscardOutputFile(OutputFile* file) {
    if (!file->stream) return;
    if (file->stream != stdout) {
        std::fclose(file->stream);
    } else {
        // Flushed before the cut, or bytes still buffered would land in the file after it.
        std::fflush(stdout);
        if (file->stdoutStart >= 0 && ftruncate(STDOUT_FILENO, file->stdoutStart) == 0)
            std::fseek(stdout, file->stdoutStart, SEEK_SET);
    }
    file->stream = nullptr;
    if (!file->tempPath.empty()) unlink(file->tempPath.c_str());
}

bool StdoutIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool StdoutIsSeekable() {
    return lseek(STDOUT_FILENO, 0, SEEK_CUR) >= 0;
}
