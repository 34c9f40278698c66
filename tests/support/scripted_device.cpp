// The scripted device: its log and its per-opcode replies.
#include "scripted_device.h"

#include <algorithm>
#include <cstring>

#include "qv70_platform_testing.h"

namespace {

// Stands in for the scanner behind the platform's device provider. The constructor installs three
// static callbacks with the object itself as their context, and the destructor clears the provider
// again. Each callback first records what it was asked, so tests can read opens, closes and log
// afterwards, the log also by opcode. A command is answered by the handler set for its opcode,
// else by the built-in INQUIRY reply, else with plain success and the data buffer untouched.
void PutPadded(uint8_t* dest, const std::string& text, size_t width) {
    std::memset(dest, ' ', width);
    std::memcpy(dest, text.data(), std::min(text.size(), width));
}

} // namespace

ScriptedDevice::ScriptedDevice() {
    // Each token holds its own digit, so the handle that Open gives out leads Close and Command
    // back to the slot.
    for (int i = 0; i < kCandidateCount; ++i)
        tokens_[i] = i;
    DeviceProvider provider{this, &Open, &Close, &Command};
    PlatformInstallDeviceProvider(&provider);
}

ScriptedDevice::~ScriptedDevice() {
    PlatformInstallDeviceProvider(nullptr);
}

void ScriptedDevice::Attach(int index, const std::string& vendor, const std::string& product,
                            const std::string& revision) {
    Slot& slot = slots[index];
    slot.present = true;
    slot.vendor = vendor;
    slot.product = product;
    slot.revision = revision;
}

size_t ScriptedDevice::Count(uint8_t opcode) const {
    return All(opcode).size();
}

const SentCommand* ScriptedDevice::Last(uint8_t opcode) const {
    auto all = All(opcode);
    return all.empty() ? nullptr : all.back();
}

// The pointers lead into log itself, so they hold only until another command is logged or Reset
// clears it.
std::vector<const SentCommand*> ScriptedDevice::All(uint8_t opcode) const {
    std::vector<const SentCommand*> found;
    for (const SentCommand& sent : log)
        if (sent.opcode() == opcode) found.push_back(&sent);
    return found;
}

void* ScriptedDevice::Open(void* context, int index) {
    auto* self = static_cast<ScriptedDevice*>(context);
    self->opens.push_back(index);
    // An absent slot yields null, yet the attempt is already in opens.
    return self->slots[index].present ? &self->tokens_[index] : nullptr;
}

void ScriptedDevice::Close(void* context, void* device) {
    auto* self = static_cast<ScriptedDevice*>(context);
    self->closes.push_back(*static_cast<int*>(device));
}

bool ScriptedDevice::Command(void* context, void* device, const ScsiScanCmd* cmd, uint8_t* data,
                             uint32_t dataLength, uint8_t* srbStatus, uint8_t* sense) {
    auto* self = static_cast<ScriptedDevice*>(context);
    const int index = *static_cast<int*>(device);
    SentCommand sent{index, *cmd, data, dataLength, {}, PlatformTickCount()};
    // The bytes are copied now because the caller may reuse its buffer; sent.data keeps just the
    // address.
    if ((cmd->SrbFlags & kSrbFlagsDataOut) && data != nullptr)
        sent.dataOut.assign(data, data + dataLength);
    // Logged before the reply is chosen, so commands that fail outright are counted too.
    self->log.push_back(sent);

    Reply reply;
    auto handler = self->handlers_.find(cmd->Cdb[0]);
    if (handler != self->handlers_.end()) {
        reply = handler->second(data, dataLength);
    } else if (cmd->Cdb[0] == kOpInquiry) {
        const Slot& slot = self->slots[index];
        if (slot.inquiryFails) {
            // The identity needs 36 bytes, since the revision fills 32 to 35; a shorter buffer
            // gets success with nothing written.
            reply = CheckCondition(4); // hardware error
        } else if (data != nullptr && dataLength >= 36) {
            data[0] = 0x06; // scanner
            PutPadded(data + 8, slot.vendor, 8);
            PutPadded(data + 16, slot.product, 16);
            PutPadded(data + 32, slot.revision, 4);
        }
    }
    // An outright failure returns before the status and sense are written, so both keep the
    // caller's values.
    if (reply.fail) return false;
    *srbStatus = reply.srb;
    if (reply.srb != kSrbStatusSuccess) {
        // Fixed-format sense data: the key sits in byte 2, and 10 more bytes follow byte 7, 18 in
        // total.
        sense[0] = 0x70;
        sense[2] = reply.senseKey;
        sense[7] = 10;
    }
    return true;
}
