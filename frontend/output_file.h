// The file an image goes to. A regular file is written under a temporary
// name beside it and renamed into place only when the image is complete, so
// a failed or interrupted scan neither leaves a partial file nor destroys a
// file of that name that was there before.
#pragma once

#include <cstdio>
#include <string>

struct OutputFile {
    std::string path;     // the name asked for; "" = standard output
    std::string tempPath; // the name written under, "" when writing in place
    FILE* stream;
    // Where the image starts in a regular file behind standard output (the
    // shell's > or >>), -1 otherwise: a failed image is cut off there.
    long stdoutStart = -1;
};

// Opens path for writing ("" = standard output). false with a message.
bool OpenOutputFile(const std::string& path, OutputFile* file, std::string* error);
// The name of the file behind the stream while it is being written (the
// temporary name), or "" when there is no file to reopen.
std::string WorkingPath(const OutputFile& file);
// Closes the file and puts it in place. false with a message (the partial
// file is removed then).
bool CommitOutputFile(OutputFile* file, std::string* error);
// Closes and removes what was written (nothing is removed from a device or
// pipe written in place; a regular file behind standard output is cut back
// to what it held before).
void DiscardOutputFile(OutputFile* file);
// Whether standard output is a terminal / can be rewound.
bool StdoutIsTerminal();
bool StdoutIsSeekable();
