// Where an image writer's bytes go: a file descriptor, or a callback that
// takes them as they come (a server streaming a page to a client).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct ImageSink {
    int fd;        // >= 0: written with write(2), not owned; -1: write() below
    void* context; // handed to write
    // Takes size bytes; false when they cannot be delivered (the image fails).
    bool (*write)(void* context, const uint8_t* data, size_t size);
};

inline ImageSink FdSink(int fd) {
    return ImageSink{fd, nullptr, nullptr};
}

// Writes all of data; false with "cannot write the image: <reason>".
bool SinkWrite(const ImageSink& sink, const void* data, size_t size, std::string* error);
// Whether the sink is a file the writers may seek in, read back and cut
// short (a regular file not opened for appending).
bool SinkSeekable(const ImageSink& sink);
// Whether a seekable sink may also be read back (opened for reading too).
bool SinkReadable(const ImageSink& sink);
// The sink's offset for a seekable sink, else -1.
int64_t SinkOffset(const ImageSink& sink);

// For a seekable sink: a stream reading the file from offset start (the
// caller closes it), or null.
FILE* SinkReadBack(const ImageSink& sink, int64_t start);
// For a seekable sink: puts the whole of replacement (a temporary file) in
// place of what the sink holds from offset start, and cuts the file there.
bool SinkReplaceFrom(const ImageSink& sink, int64_t start, FILE* replacement, std::string* error);
