// Writes seed inputs for device_replies_fuzzer: whole scan cycles against
// the virtual scanner, its replies recorded in the fuzzer's input format, so
// the fuzzer starts from devices that scan. Usage: record_device_seeds DIR
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "module_rig.h"
#include "qv70_virtual.h"

namespace {

VirtualScanner* gScanner = nullptr;
// The seed being built: 21 set-up bytes, then the replies in command order. RecordingCommand
// appends to it during the cycle.
std::vector<uint8_t> gSeed;
int gDeviceToken = 0;

void* OpenDevice(void*, int index) {
    // The token only gives a non-null handle; commands reach the device through gScanner.
    return index == 0 ? &gDeviceToken : nullptr;
}

void CloseDevice(void*, void*) {}

// Must split at 128 bytes as HostileCommand does, or the replay reads later control bytes from the
// wrong place. A longer phase keeps its first byte only, so it replays as that byte repeated.
void PutData(const uint8_t* data, uint32_t moved) {
    if (moved == 0) return;
    if (moved <= 128)
        gSeed.insert(gSeed.end(), data, data + moved);
    else
        gSeed.push_back(data[0]);
}

bool RecordingCommand(void*, void*, const ScsiScanCmd* cmd, uint8_t* data, uint32_t dataLength,
                      uint8_t* srbStatus, uint8_t* sense) {
    if (!VirtualExecuteCommand(gScanner, cmd, data, dataLength, srbStatus, sense)) {
        gSeed.push_back(6);
        return false;
    }
    const bool dataIn = (cmd->SrbFlags & kSrbFlagsDataIn) != 0;
    const uint32_t room = data != nullptr ? std::min(cmd->TransferLength, dataLength) : 0;
    if (*srbStatus == kSrbStatusSuccess) {
        gSeed.push_back(0);
        if (dataIn) PutData(data, room);
    } else if (*srbStatus == kSrbStatusDataOverrun) {
        const VirtualCommand* logged = VirtualLogEntry(gScanner, VirtualLogCount(gScanner) - 1);
        // The delta has to fit one signed byte. With room 96 and 36 moved it is -60, stored as
        // 0xC4; with room 1000 and 500 moved it stops at -128.
        const int64_t delta = std::clamp<int64_t>(int64_t(logged->bytesMoved) - room, -128, 0);
        gSeed.push_back(5);
        gSeed.push_back(static_cast<uint8_t>(static_cast<int8_t>(delta)));
        // Sized from the clamped delta, not from bytesMoved, because the fuzzer works out its
        // count from the stored byte.
        if (dataIn) PutData(data, static_cast<uint32_t>(int64_t(room) + delta));
    } else {
        // Every other status is recorded as a CHECK CONDITION; of the reply only the sense key is
        // kept.
        gSeed.push_back(4);
        gSeed.push_back(sense[2] & 0x0F);
    }
    return true;
}

void PutU16(uint16_t v) {
    gSeed.push_back(static_cast<uint8_t>(v));
    gSeed.push_back(static_cast<uint8_t>(v >> 8));
}

// Values must stay below the moduli that BeginRun and Parameters apply (settings 3, mode 5,
// dpiIndex 11, width and height 2100), or the scan run differs from the row.
struct SeedScan {
    const char* preset;
    uint8_t settings, mode, dpiIndex; // dpiIndex into module_rig::Parameters' list
    uint16_t left, top, width, height;
    uint8_t source;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: record_device_seeds DIR\n");
        return 2;
    }
    module_rig::Init();
    DeviceProvider provider{nullptr, OpenDevice, CloseDevice, RecordingCommand};
    PlatformInstallDeviceProvider(&provider);
    const SeedScan scans[] = {
        {"qx77p", 0, 2, 2, 1000, 1000, 1000, 500, 0}, // gray 100 dpi
        {"rv95", 1, 3, 3, 500, 800, 1500, 300, 0},    // colour 150 dpi, measured white
        {"mk4810-plus", 2, 0, 5, 0, 0, 800, 200, 0},  // lineart 300 dpi, no shading
        {"rv4", 0, 1, 2, 200, 200, 1000, 400, 0},     // halftone
        {"mk4810-plus", 0, 3, 2, 0, 0, 1000, 300, 1}, // colour from the feeder
        {"rv8", 0, 3, 0, 0, 0, 2000, 600, 0},         // colour 50 dpi
    };
    int n = 0;
    for (const SeedScan& scan : scans) {
        gScanner = VirtualCreate(scan.preset);
        if (scan.source != 0) VirtualSetFeederPages(gScanner, 1, 0);
        gSeed.clear();
        gSeed.push_back(scan.settings);
        gSeed.push_back(scan.mode);
        gSeed.push_back(scan.dpiIndex);
        gSeed.push_back(scan.dpiIndex);
        PutU16(scan.left);
        PutU16(scan.top);
        PutU16(scan.width);
        PutU16(scan.height);
        for (uint8_t b : {2, 0, 0, 0, 0, 0, 0, 0}) // grey channel 2, the rest 0
            gSeed.push_back(b);
        // From the settings byte to here, the order is the one in which BeginRun, Parameters and
        // the source pick take their bytes.
        gSeed.push_back(scan.source);
        // The fuzzer's cycle, replayed here with the recording device.
        const std::vector<uint8_t> head = gSeed;
        gSeed.clear();
        FuzzInput in(head.data(), head.size());
        module_rig::BeginRun(in);
        const ScanParam p = module_rig::Parameters(in);
        const int32_t source = in.Pick(2);
        // Drops whatever was recorded since the clear, so the cycle's first reply follows the
        // set-up bytes directly.
        gSeed = head;
        const int32_t lines = module_rig::ScanCycle(p, source);
        std::fprintf(stderr, "%s: %d lines\n", scan.preset, lines);
        // Runs before the file is written, so replies to closing commands are recorded too, and
        // before gScanner is destroyed, since they go to it.
        module_rig::EndRun();
        VirtualDestroy(gScanner);
        const std::string path = std::string(argv[1]) + "/scan-" + std::to_string(n++);
        FILE* f = std::fopen(path.c_str(), "wb");
        // DIR must already exist: fopen does not create it.
        if (f == nullptr) return 1;
        std::fwrite(gSeed.data(), 1, gSeed.size(), f);
        std::fclose(f);
        std::fprintf(stderr, "%s: %zu bytes\n", path.c_str(), gSeed.size());
    }
    return 0;
}
