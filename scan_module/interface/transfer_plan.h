// The transfer plan of a scan start: how large a block is, how many blocks
// the image takes, the buffers of the scan, and the image the front end is
// told about.
#pragma once

#include <cstdint>

#include "qv70_32.h"

constexpr uint32_t kDefaultTransferLen = 327680;
constexpr uint32_t kLimitedTransferLen = 65536;
constexpr uint32_t kSmallImageBlock = 32768;
constexpr uint32_t kSmallestTransferLen = 16384;

// Bytes aimed at for one block: "MaxTransferLen" (0 = physLimit), the
// 64 KiB caps, and the image's own size.
uint32_t ChooseTransferSize(uint32_t physLimit);
// The block plan for transferSize: linesPerBlock, bytesPerBlock,
// lastBlockIndex, lastBlockLines, imageLines. A transfer size below one raw
// line is raised to one line.
void PlanBlocks(uint32_t transferSize);
// Plans and obtains the block buffer, halving transferSize while the
// platform refuses it. 0, or 57346 once it would fall below 16384 bytes.
int32_t ObtainBlockBuffer(uint32_t transferSize);
// Equal horizontal and vertical requests of exactly 50, 100 or 300 dpi.
bool SameResolutionScan();
// ringStride and ringHalfLines for ringPixels and lineGap.
void PlanRing();
// The record for the front end, with promisedLines and outputPixels.
void ComputeStartInfo(ScanStartInfo* info);
// The resampler from the hardware grid to the output grid; false when
// memory ran out.
bool CreateScanScaler();
