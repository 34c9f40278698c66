// The file an image goes to. A regular file is written as an unnamed file
// in the target's folder (O_TMPFILE) and linked into place only when the
// image is complete, so a failed, interrupted or killed scan neither leaves
// a partial file nor destroys a file of that name that was there before.
// Where the file system has no unnamed files, a temporary name beside the
// target (.NAME.partXXXXXX) is used instead and renamed into place.
#pragma once

#include <string>

struct OutputFile {
    std::string path;     // the file that gets the image; "" = standard output
    std::string tempPath; // the temporary name written under, "" when there is none
    int fd = -1;
    bool unnamed = false; // fd is an unnamed file, linked into place at commit
    bool inPlace = false; // a device or a pipe named with -o, written as it is
    // Where the image starts in a regular file behind standard output (the
    // shell's > or >>), -1 otherwise: a failed image is cut off there.
    long stdoutStart = -1;
};

// Opens path for writing ("" = standard output). An existing file the user
// may not write is refused ("cannot write NAME: Permission denied"); a
// file that replaces another keeps its permission bits. false with a
// message.
bool OpenOutputFile(const std::string& path, OutputFile* file, std::string* error);
// Puts the file in place. false with a message (what was written is
// dropped then).
bool CommitOutputFile(OutputFile* file, std::string* error);
// Drops what was written (nothing is removed from a device or pipe written
// in place; a regular file behind standard output is cut back to what it
// held before).
void DiscardOutputFile(OutputFile* file);
// Whether standard output is a terminal / can be rewound.
bool StdoutIsTerminal();
bool StdoutIsSeekable();
