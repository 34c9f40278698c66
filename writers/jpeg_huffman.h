// Huffman tables made for one JPEG image: a baseline JPEG written with the
// standard tables is read twice, once to count the symbols its blocks use
// and once to code them anew with tables built from those counts. The
// blocks' symbols and bits stay as they are, so the image decodes to the
// same pixels; only the codes change. Nothing is held but a buffer of the
// file and the tables, whatever the image's size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image_sink.h"

enum class RecodeResult {
    kDone,       // the image went to the sink with its own tables
    kNotHandled, // not a single-scan baseline image without restarts; nothing was written
    kFailed,     // the sink or the file failed part way; error says why
};

// Reads the JPEG in (from its start) and writes it to sink with Huffman
// tables fitted to it; bytesOut counts what went to the sink.
RecodeResult WriteWithFittedTables(FILE* in, const ImageSink& sink, uint64_t* bytesOut,
                                   std::string* error);

// The table for values that occur counts[v] times, as a DHT segment holds
// it: lengths[1..16] codes of each length (lengths[0] = 0) and the values in
// code order. No code is longer than 16 bits or all ones; values that never
// occur get none (a table of no values gets value 0).
void FitHuffmanTable(const uint32_t counts[256], uint8_t lengths[17], std::vector<uint8_t>* values);
