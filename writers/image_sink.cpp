// Writing to an image sink.
#include "image_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Delivers image bytes to a file descriptor or, when fd is negative, to the sink's callback, and
// lets a regular file be read back and partly replaced. SinkWrite repeats partial writes until
// everything is out, and SinkReplaceFrom copies through it. SinkSeekable decides whether offsets
// can be used; without them SinkOffset gives -1 and SinkReadBack null.
bool SinkWrite(const ImageSink& sink, const void* data, size_t size, std::string* error) {
    if (size == 0) return true;
    if (sink.fd < 0) {
        if (sink.write && sink.write(sink.context, static_cast<const uint8_t*>(data), size))
            return true;
        *error = "cannot write the image: the receiver took no more";
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(sink.fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno and is reported as EIO; retrying it could loop for
        // ever.
        if (n <= 0) {
            *error = std::string("cannot write the image: ") + std::strerror(n < 0 ? errno : EIO);
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SinkSeekable(const ImageSink& sink) {
    if (sink.fd < 0) return false;
    struct stat info;
    if (fstat(sink.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    int flags = fcntl(sink.fd, F_GETFL);
    // With O_APPEND each write lands at the end of the file whatever the offset, so seeking back
    // to overwrite would not work.
    return flags >= 0 && !(flags & O_APPEND);
}

bool SinkReadable(const ImageSink& sink) {
    return SinkSeekable(sink) && (fcntl(sink.fd, F_GETFL) & O_ACCMODE) == O_RDWR;
}

int64_t SinkOffset(const ImageSink& sink) {
    if (!SinkSeekable(sink)) return -1;
    return static_cast<int64_t>(lseek(sink.fd, 0, SEEK_CUR));
}

FILE* SinkReadBack(const ImageSink& sink, int64_t start) {
    if (!SinkSeekable(sink)) return nullptr;
    // The copy can be closed on its own but shares the file offset with sink.fd, so reading
    // through it moves the place of the sink's next write.
    int fd = dup(sink.fd);
    if (fd < 0) return nullptr;
    FILE* in = fdopen(fd, "rb");
    if (!in) {
        close(fd);
        return nullptr;
    }
    if (fseeko(in, static_cast<off_t>(start), SEEK_SET) != 0) {
        std::fclose(in);
        return nullptr;
    }
    return in;
}

bool SinkReplaceFrom(const ImageSink& sink, int64_t start, FILE* replacement, std::string* error) {
    auto fail = [&] {
        *error = std::string("cannot write the image: ") + std::strerror(errno ? errno : EIO);
        return false;
    };
    errno = 0;
    if (std::fflush(replacement) != 0 || std::fseek(replacement, 0, SEEK_SET) != 0) return fail();
    if (lseek(sink.fd, static_cast<off_t>(start), SEEK_SET) < 0) return fail();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, replacement)) > 0)
        if (!SinkWrite(sink, buffer, n, error)) return false;
    if (std::ferror(replacement)) return fail();
    off_t end = lseek(sink.fd, 0, SEEK_CUR);
    // Cuts off what is left of longer old contents: 400 bytes put at offset 100 of a 900-byte file
    // leave 500.
    if (end < 0 || ftruncate(sink.fd, end) != 0) return fail();
    return true;
}
