// The one mapping from a pass-through outcome to the SRB status byte.
#include "qv70_platform.h"
#include "srb_outcome.h"

namespace {
constexpr uint8_t kScsiGood = 0x00;
constexpr uint8_t kScsiCheckCondition = 0x02;
// SCSI-2 status codes live in bits 1-5; the others are reserved or vendor.
constexpr uint8_t kScsiStatusMask = 0x3E;
} // namespace

uint8_t MapPassThroughOutcome(const PassThroughOutcome& outcome, bool* senseValid) {
    bool sense = false;
    uint8_t srb = 0;
    if (outcome.transportFailed) {
        srb = 0;
    } else {
        uint8_t status = outcome.scsiStatus & kScsiStatusMask;
        if (status == kScsiGood) {
            srb = outcome.residual == 0 ? kSrbStatusSuccess : kSrbStatusDataOverrun;
        } else if (status == kScsiCheckCondition) {
            srb = kSrbStatusError;
            sense = outcome.senseLength > 0;
        } else {
            srb = kSrbStatusError;
        }
    }
    if (senseValid != nullptr) *senseValid = sense;
    return srb;
}
