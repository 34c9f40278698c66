// A scripted stand-in for the scanner, installed as the platform's device
// provider while it lives: it records every open, close and command exactly
// as the command module hands them over, and answers from per-opcode scripts
// (INQUIRY from the attached identity, everything else good by default).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qv70_platform.h"
#include "request_blocks.h"

struct Reply {
    bool fail = false; // the pass-through fails outright
    uint8_t srb = kSrbStatusSuccess;
    uint8_t senseKey = 0;
};

inline Reply Good() {
    return {};
}
inline Reply CheckCondition(uint8_t key) {
    return {false, kSrbStatusError, key};
}
inline Reply OutrightFailure() {
    return {true, 0, 0};
}

struct SentCommand {
    int index;
    ScsiScanCmd cmd;
    const uint8_t* data;
    uint32_t dataLength;
    std::vector<uint8_t> dataOut; // the data-out phase as sent
    uint32_t tick;                // virtual time when it arrived

    uint8_t opcode() const { return cmd.Cdb[0]; }
    std::vector<uint8_t> cdb() const { return {cmd.Cdb, cmd.Cdb + cmd.CdbLength}; }
};

class ScriptedDevice {
  public:
    using Handler = std::function<Reply(uint8_t* data, uint32_t length)>;

    struct Slot {
        bool present = false;
        std::string vendor, product, revision;
        bool inquiryFails = false;
    };

    ScriptedDevice();
    ~ScriptedDevice();

    // A device under candidate digit index with this identity (padded with spaces).
    void Attach(int index, const std::string& vendor, const std::string& product,
                const std::string& revision = "1.00");
    // Script for one opcode of every attached device; replaces the default.
    void On(uint8_t opcode, Handler handler) { handlers_[opcode] = std::move(handler); }
    // Forget the scripts and the log; attached devices stay.
    void Reset() {
        handlers_.clear();
        log.clear();
    }

    size_t Count(uint8_t opcode) const;
    const SentCommand* Last(uint8_t opcode) const;
    std::vector<const SentCommand*> All(uint8_t opcode) const;

    Slot slots[kCandidateCount];
    std::vector<SentCommand> log;
    std::vector<int> opens;  // digits asked for, in order
    std::vector<int> closes; // digits closed, in order

  private:
    static void* Open(void* context, int index);
    static void Close(void* context, void* device);
    static bool Command(void* context, void* device, const ScsiScanCmd* cmd, uint8_t* data,
                        uint32_t dataLength, uint8_t* srbStatus, uint8_t* sense);

    std::map<uint8_t, Handler> handlers_;
    int tokens_[kCandidateCount];
};

// Big-endian GET DATA BUFFER STATUS reply fields.
inline void PutBufferStatus(uint8_t* data, uint16_t linesReady, bool endMark) {
    data[3] = endMark ? 0x01 : 0x00;
    data[10] = static_cast<uint8_t>(linesReady >> 8);
    data[11] = static_cast<uint8_t>(linesReady);
}
