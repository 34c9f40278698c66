// Linux SCSI generic backend: one command per sg_pt object.
#include <scsi/sg_pt.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "sg_backend.h"
#include "srb_outcome.h"

namespace {
// Long enough for a SCAN or a READ that waits for the carriage.
constexpr int kCommandTimeoutSeconds = 60;

// Wraps the descriptor so that a device can travel as a void pointer, with null meaning that the
// open failed.
struct SgDevice {
    int fd;
};

// Builds one pass-through object, runs the command and fills outcome from the result. True means
// only that a result was obtained: a transport error still returns true with transportFailed set,
// and SgSendCommand turns that into false.
bool SgCommand(int fd, const ScsiScanCmd* cmd, uint8_t* data, uint32_t len,
               PassThroughOutcome* outcome, uint8_t* sense, uint32_t senseSize) {
    // The pass-through library takes lengths as int, so a larger one would turn negative in the
    // casts below.
    if (len > static_cast<uint32_t>(INT_MAX)) return false;
    sg_pt_base* pt = construct_scsi_pt_obj();
    if (pt == nullptr) return false;
    set_scsi_pt_cdb(pt, cmd->Cdb, cmd->CdbLength);
    set_scsi_pt_sense(pt, sense, static_cast<int>(senseSize));
    if (len > 0 && (cmd->SrbFlags & kSrbFlagsDataIn) != 0) {
        set_scsi_pt_data_in(pt, data, static_cast<int>(len));
    } else if (len > 0 && (cmd->SrbFlags & kSrbFlagsDataOut) != 0) {
        set_scsi_pt_data_out(pt, data, static_cast<int>(len));
    }
    // The bytes a short data-in phase did not reach must keep the caller's
    // values, as the command module expects; the kernel may instead hand
    // back whatever its own buffer held there (seen through the sg driver).
    const bool in = len > 0 && (cmd->SrbFlags & kSrbFlagsDataIn) != 0;
    // Copy of the caller's buffer from before the command, made only for data-in.
    std::unique_ptr<uint8_t[]> before;
    if (in) {
        before.reset(new (std::nothrow) uint8_t[len]);
        if (!before) {
            // The object is not owned by a smart pointer, so this early exit has to destroy it
            // too.
            destruct_scsi_pt_obj(pt);
            return false;
        }
        std::memcpy(before.get(), data, len);
    }
    int rc = do_scsi_pt(pt, fd, kCommandTimeoutSeconds, 0);
    bool ok = false;
    if (rc == 0) {
        int category = get_scsi_pt_result_category(pt);
        std::memset(outcome, 0, sizeof *outcome);
        outcome->transportFailed =
            category == SCSI_PT_RESULT_TRANSPORT_ERR || category == SCSI_PT_RESULT_OS_ERR;
        outcome->scsiStatus = static_cast<uint8_t>(get_scsi_pt_status_response(pt));
        outcome->residual = get_scsi_pt_resid(pt);
        // With len 100 and residual 36, 64 bytes arrived, so bytes 64 to 99 get their earlier
        // values back. A residual that is negative or above len restores nothing.
        if (in && outcome->residual > 0 && static_cast<uint32_t>(outcome->residual) <= len) {
            const uint32_t moved = len - static_cast<uint32_t>(outcome->residual);
            std::memcpy(data + moved, before.get() + moved, len - moved);
        }
        int senseLen = get_scsi_pt_sense_len(pt);
        // A negative length from the library would become a huge unsigned value, so it is stored
        // as 0.
        outcome->senseLength = senseLen > 0 ? static_cast<uint32_t>(senseLen) : 0;
        ok = true;
    }
    destruct_scsi_pt_obj(pt);
    return ok;
}

} // namespace

void* SgOpenDevice(const char* path) {
    // The second argument asks for read and write access rather than read-only.
    int fd = scsi_pt_open_device(path, false, 0);
    if (fd < 0) return nullptr;
    SgDevice* device = new (std::nothrow) SgDevice{fd};
    // No record exists to own the descriptor in this case, so it is closed here and null is
    // returned.
    if (device == nullptr) scsi_pt_close_device(fd);
    return device;
}

// Closes the descriptor and frees the record, so the pointer must not be used afterwards; null is
// ignored.
void SgCloseDevice(void* device) {
    SgDevice* sg = static_cast<SgDevice*>(device);
    if (sg == nullptr) return;
    if (sg->fd >= 0) scsi_pt_close_device(sg->fd);
    delete sg;
}

// The device must come from SgOpenDevice, as null is not checked for. After a transport failure
// srbStatus and senseValid have already been passed to the mapping, but sense is left unwritten.
bool SgSendCommand(void* device, const ScsiScanCmd* cmd, uint8_t* data, uint32_t len,
                   uint8_t* srbStatus, uint8_t* sense, bool* senseValid) {
    const SgDevice* sg = static_cast<const SgDevice*>(device);
    uint8_t senseBytes[32] = {};
    PassThroughOutcome outcome{};
    if (!SgCommand(sg->fd, cmd, data, len, &outcome, senseBytes, sizeof senseBytes)) return false;
    *srbStatus = MapPassThroughOutcome(outcome, senseValid);
    if (outcome.transportFailed) return false;
    // Copied whether or not the sense is valid, so the caller has to look at senseValid.
    std::memcpy(sense, senseBytes, kSenseLength);
    return true;
}
