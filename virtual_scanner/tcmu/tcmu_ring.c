/* target_core_user ring handling: the mailbox, the command ring with its pad
 * entries, and the data area reached through each command's iovecs. */
#include "tcmu_ring.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/target_core_user.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

/* Opcodes of the scanner's command set that send data to the device. */
enum { kOpModeSelect = 0x15, kOpScan = 0x1B, kOpSetWindow = 0x24, kOpSend = 0x2A };
/* Only a good status copies data-in bytes back, and only a check condition copies sense. */
enum { kStatusGood = 0x00, kStatusCheckCondition = 0x02 };
/* How often the server looks at its stop flag while no command comes. */
enum { kPollMs = 200 };

/* Tests that [offset, offset + length) lies in the map without forming the sum, which could wrap:
   with a map of 100, offset 90 and length 20, 20 > 10 fails. The first comparison keeps the
   subtraction from going below zero. */
static int Inside(uint64_t offset, uint64_t length, size_t mapSize) {
    return offset <= mapSize && length <= mapSize - offset;
}

static uint64_t Min64(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

/* The top three bits of an opcode are its group: 0x12 gives group 0 and 6 bytes, 0x28 group 1 and
   10, 0x88 group 4 and 16, 0xA8 group 5 and 12. Groups with no case of their own count as 10. */
uint8_t TcmuCdbLength(uint8_t opcode) {
    switch (opcode >> 5) {
    case 0:
        return 6;
    case 4:
        return 16;
    case 5:
        return 12;
    default:
        return 10;
    }
}

/* The ring entry is not asked for a direction, so it is derived from the opcode. An opcode that
   sends data must be listed here, or its handler would get a zeroed buffer instead of the
   initiator's bytes. */
TcmuDirection TcmuDirectionOf(uint8_t opcode, uint32_t dataLength) {
    if (dataLength == 0) return kTcmuNone;
    switch (opcode) {
    case kOpModeSelect:
    case kOpScan:
    case kOpSetWindow:
    case kOpSend:
        return kTcmuOut;
    default:
        return kTcmuIn;
    }
}

/* Runs one command entry; 0, or -1 when the entry points outside the map. */
static int RunEntry(uint8_t* map, size_t mapSize, struct tcmu_cmd_entry* entry, int canReportLength,
                    TcmuHandler handler, void* context) {
    const uint32_t iovCount = entry->req.iov_cnt;
    const uint64_t cdbOffset = entry->req.cdb_off;
    /* Checks 16 bytes, the longest CDB, before the opcode is read, so whatever length the opcode
       then gives stays inside the map. */
    if (!Inside(cdbOffset, 16, mapSize)) return -1;
    uint8_t cdb[16] = {0};
    const uint8_t cdbLength = TcmuCdbLength(map[cdbOffset]);
    memcpy(cdb, map + cdbOffset, cdbLength);

    /* The iovecs hold offsets into the map; the data area may be scattered. */
    const uint8_t* iovBytes = (const uint8_t*)entry->req.iov;
    /* The first pass checks each span and adds up the lengths before anything is copied; iov_base
       is an offset from the start of the map here, not a pointer. */
    uint64_t total = 0;
    for (uint32_t i = 0; i < iovCount; ++i) {
        struct iovec iov;
        memcpy(&iov, iovBytes + i * sizeof iov, sizeof iov);
        if (!Inside((uintptr_t)iov.iov_base, iov.iov_len, mapSize)) return -1;
        total += iov.iov_len;
    }
    if (total > UINT32_MAX) return -1;
    const uint32_t length = (uint32_t)total;
    const TcmuDirection direction = TcmuDirectionOf(cdb[0], length);

    /* Gathers the scattered spans into one block for the handler. At least one byte is requested,
       so that a null result means a failed allocation even for a command without data. */
    uint8_t* data = calloc(length ? length : 1, 1);
    if (!data) return -1;
    if (direction == kTcmuOut) {
        uint64_t at = 0;
        for (uint32_t i = 0; i < iovCount; ++i) {
            struct iovec iov;
            memcpy(&iov, iovBytes + i * sizeof iov, sizeof iov);
            memcpy(data + at, map + (uintptr_t)iov.iov_base, iov.iov_len);
            at += iov.iov_len;
        }
    }

    TcmuReply reply;
    /* A handler that leaves the reply untouched thus answers good status with no bytes moved. */
    memset(&reply, 0, sizeof reply);
    handler(context, cdb, cdbLength, direction, data, length, &reply);

    uint32_t moved = 0;
    if (direction == kTcmuIn && reply.scsiStatus == kStatusGood) {
        /* The handler's count is capped at the buffer length, so the copy below never reads past
           data. */
        moved = reply.bytesMoved < length ? reply.bytesMoved : length;
        uint64_t at = 0;
        for (uint32_t i = 0; i < iovCount && at < moved; ++i) {
            struct iovec iov;
            memcpy(&iov, iovBytes + i * sizeof iov, sizeof iov);
            /* The last span may be filled only in part: with 1000 bytes moved and spans of 512
               each, the second one receives 488. */
            uint64_t n = Min64(iov.iov_len, moved - at);
            memcpy(map + (uintptr_t)iov.iov_base, data + at, n);
            at += n;
        }
    }
    free(data);

    /* The response overlays the request, which has been read in full. */
    memset(&entry->rsp, 0, sizeof entry->rsp);
    entry->rsp.scsi_status = reply.scsiStatus;
    if (reply.scsiStatus == kStatusCheckCondition) {
        /* Sense beyond the kernel's fixed buffer is cut off. */
        uint32_t n =
            reply.senseLength < TCMU_SENSE_BUFFERSIZE ? reply.senseLength : TCMU_SENSE_BUFFERSIZE;
        memcpy(entry->rsp.sense_buffer, reply.sense, n);
    }
    /* A shortened length is reported only if the kernel announced that it understands the field.
       After a check condition moved is still 0, so the read length is given as 0. The flag sits in
       the header, outside the request and response union, so clearing the response did not touch
       it. */
    if (direction == kTcmuIn && canReportLength && moved < length) {
        entry->hdr.uflags |= TCMU_UFLAG_READ_LEN;
        entry->rsp.read_len = moved;
    }
    return 0;
}

/* Walks the entries from tail to head and runs the handler inline for each command. Both positions
   are byte offsets within the ring, not entry numbers. On a malformed entry it returns with the
   tail still pointing at that entry. */
int TcmuProcessRing(uint8_t* map, size_t mapSize, TcmuHandler handler, void* context) {
    if (mapSize < sizeof(struct tcmu_mailbox)) return -1;
    struct tcmu_mailbox* mailbox = (struct tcmu_mailbox*)map;
    const uint32_t ringOffset = mailbox->cmdr_off;
    const uint32_t ringSize = mailbox->cmdr_size;
    if (ringSize == 0 || !Inside(ringOffset, ringSize, mapSize)) return -1;
    const int canReportLength = (mailbox->flags & TCMU_MAILBOX_FLAG_CAP_READ_LEN) != 0;

    int done = 0;
    uint32_t tail = __atomic_load_n(&mailbox->cmd_tail, __ATOMIC_ACQUIRE);
    /* Head is read once, so commands queued while handlers run are left for the next call. The
       acquire load makes the contents of the entries before head visible along with it. */
    const uint32_t head = __atomic_load_n(&mailbox->cmd_head, __ATOMIC_ACQUIRE);
    while (tail != head) {
        if (tail >= ringSize || ringSize - tail < sizeof(struct tcmu_cmd_entry_hdr)) return -1;
        struct tcmu_cmd_entry* entry = (struct tcmu_cmd_entry*)(map + ringOffset + tail);
        const uint32_t length = tcmu_hdr_get_len(entry->hdr.len_op);
        /* A zero length would keep the loop on the same entry forever, and one past the end of the
           ring would reach outside it; the kernel fills the end with a pad entry instead of
           splitting a command. */
        if (length == 0 || length > ringSize - tail) return -1;
        switch (tcmu_hdr_get_op(entry->hdr.len_op)) {
        case TCMU_OP_PAD:
            break;
        case TCMU_OP_CMD:
            if (length < sizeof(struct tcmu_cmd_entry)) return -1;
            if (RunEntry(map, mapSize, entry, canReportLength, handler, context) != 0) return -1;
            ++done;
            break;
        default:
            /* Task management notices and anything newer: not ours to handle. */
            entry->hdr.uflags |= TCMU_UFLAG_UNKNOWN_OP;
            break;
        }
        /* Wraps at the end of the ring: with a size of 4096, a tail of 4032 and a length of 64,
           the new tail is 0. */
        tail = (tail + length) % ringSize;
        /* Moving the tail gives the entry back to the kernel. The release order ensures the
           response is visible before the new tail is. */
        __atomic_store_n(&mailbox->cmd_tail, tail, __ATOMIC_RELEASE);
    }
    return done;
}

/* Takes the last part of the path, such as uio0, to find the size of the device's first map in
   sysfs. A size smaller than the mailbox is refused, so TcmuOpen can read the mailbox once mapped. */
static int ReadMapSize(const char* uioPath, size_t* size, char* error, size_t errorSize) {
    const char* name = strrchr(uioPath, '/');
    name = name ? name + 1 : uioPath;
    char sysfs[256];
    snprintf(sysfs, sizeof sysfs, "/sys/class/uio/%s/maps/map0/size", name);
    FILE* f = fopen(sysfs, "r");
    if (!f) {
        snprintf(error, errorSize, "cannot read %s: %s", sysfs, strerror(errno));
        return -1;
    }
    char text[64] = {0};
    int ok = fgets(text, sizeof text, f) != NULL;
    fclose(f);
    char* end = NULL;
    /* Base 0 lets strtoull accept the 0x prefix with which sysfs prints the size. */
    unsigned long long value = ok ? strtoull(text, &end, 0) : 0;
    if (!ok || end == text || value < sizeof(struct tcmu_mailbox)) {
        snprintf(error, errorSize, "no usable map size in %s", sysfs);
        return -1;
    }
    *size = (size_t)value;
    return 0;
}

/* Fills in ring only after every step has succeeded; each failure path undoes the mapping and
   descriptor it made. */
int TcmuOpen(const char* uioPath, TcmuRing* ring, char* error, size_t errorSize) {
    size_t size = 0;
    if (ReadMapSize(uioPath, &size, error, errorSize) != 0) return -1;
    int fd = open(uioPath, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        snprintf(error, errorSize, "cannot open %s: %s", uioPath, strerror(errno));
        return -1;
    }
    /* The mapping must be shared, since the kernel reads the tail and the responses from the same
       memory. For a UIO device, offset 0 selects its first map. */
    void* map = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        snprintf(error, errorSize, "cannot map %s: %s", uioPath, strerror(errno));
        close(fd);
        return -1;
    }
    const struct tcmu_mailbox* mailbox = map;
    if (mailbox->version != TCMU_MAILBOX_VERSION) {
        snprintf(error, errorSize, "%s: unknown ring version %u", uioPath,
                 (unsigned)mailbox->version);
        munmap(map, size);
        close(fd);
        return -1;
    }
    ring->fd = fd;
    ring->map = map;
    ring->mapSize = size;
    return 0;
}

/* Resets both fields to their closed values, so a second call does nothing. */
void TcmuClose(TcmuRing* ring) {
    if (ring->map) munmap(ring->map, ring->mapSize);
    if (ring->fd >= 0) close(ring->fd);
    ring->map = NULL;
    ring->fd = -1;
}

/* Alternates between emptying the ring and waiting up to kPollMs, which bounds how long a stop
   request can go unnoticed while idle. */
int TcmuServe(TcmuRing* ring, TcmuHandler handler, void* context, volatile sig_atomic_t* stop,
              char* error, size_t errorSize) {
    while (!*stop) {
        /* Commands queued before we started raised no interrupt we saw. */
        int done = TcmuProcessRing(ring->map, ring->mapSize, handler, context);
        if (done < 0) {
            snprintf(error, errorSize, "malformed entry in the command ring");
            return -1;
        }
        if (done > 0) {
            /* Writing to the UIO descriptor tells the kernel to look for completed entries. UIO
               takes exactly four bytes, and one write covers all commands of the pass. */
            uint32_t kick = 0;
            if (write(ring->fd, &kick, sizeof kick) != (ssize_t)sizeof kick) {
                snprintf(error, errorSize, "cannot complete commands: %s", strerror(errno));
                return -1;
            }
        }
        struct pollfd p = {ring->fd, POLLIN, 0};
        int n = poll(&p, 1, kPollMs);
        /* An interrupted poll is no failure: the loop goes round and tests the stop flag. */
        if (n < 0 && errno != EINTR) {
            snprintf(error, errorSize, "waiting for commands: %s", strerror(errno));
            return -1;
        }
        if (n > 0) {
            uint32_t count = 0;
            /* Reading takes in the interrupt count, without which poll would keep reporting the
               descriptor as ready. The count itself is not used, as the ring shows what is
               waiting. */
            if (read(ring->fd, &count, sizeof count) < 0 && errno != EINTR) {
                snprintf(error, errorSize, "waiting for commands: %s", strerror(errno));
                return -1;
            }
        }
    }
    return 0;
}
