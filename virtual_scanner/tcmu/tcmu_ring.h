/* The kernel's target_core_user command ring, seen from the user-space device:
 * map the ring of one /dev/uioN, take each SCSI command with its data, hand
 * it to a handler and complete it with status, sense and the bytes moved.
 * Plain C, because the kernel's header for the ring is C only. */
#ifndef QV70_TCMU_RING_H
#define QV70_TCMU_RING_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the device answers to one command. */
typedef struct TcmuReply {
    uint8_t scsiStatus;   /* 0x00 good, 0x02 check condition */
    uint32_t bytesMoved;  /* data-in bytes the device sent; fewer than asked sets a residual */
    uint8_t sense[96];    /* fixed-format sense of a check condition */
    uint32_t senseLength; /* valid bytes of sense */
} TcmuReply;

typedef enum TcmuDirection { kTcmuNone, kTcmuIn, kTcmuOut } TcmuDirection;

/* data holds dataLength bytes: the data-out phase as the initiator sent it,
 * or zeroed room for the data-in phase. */
typedef void (*TcmuHandler)(void* context, const uint8_t* cdb, uint8_t cdbLength,
                            TcmuDirection direction, uint8_t* data, uint32_t dataLength,
                            TcmuReply* reply);

typedef struct TcmuRing {
    int fd;
    uint8_t* map;
    size_t mapSize;
} TcmuRing;

/* Opens /dev/uioN and maps its region (size from sysfs). 0 on success, else
 * -1 with a message in error. */
int TcmuOpen(const char* uioPath, TcmuRing* ring, char* error, size_t errorSize);
void TcmuClose(TcmuRing* ring);

/* The CDB length of the opcode's SCSI command group (6, 10, 12 or 16). */
uint8_t TcmuCdbLength(uint8_t opcode);

/* The direction of the data phase as this scanner family's command set says;
 * commands outside it move their data in (the device rejects them anyway). */
TcmuDirection TcmuDirectionOf(uint8_t opcode, uint32_t dataLength);

/* Completes every command waiting in the ring with handler, without waiting:
 * the number of commands completed, -1 for a malformed entry or ring. */
int TcmuProcessRing(uint8_t* map, size_t mapSize, TcmuHandler handler, void* context);

/* Serves commands until *stop becomes non-zero (0) or the ring fails (-1,
 * with a message). */
int TcmuServe(TcmuRing* ring, TcmuHandler handler, void* context, volatile sig_atomic_t* stop,
              char* error, size_t errorSize);

#ifdef __cplusplus
}
#endif

#endif
