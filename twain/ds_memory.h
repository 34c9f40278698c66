// Memory the source hands to the application (capability containers, the
// native image, custom data): the source manager's own functions when it
// offers them (DAT_ENTRYPOINT), else movable global memory.
#pragma once

#include <cstddef>

#include "twain_types.h"

void UseManagerMemory(const TW_ENTRYPOINT* entry); // null: global memory again
TW_HANDLE AllocHandle(size_t bytes);               // zero-filled; null on failure
void* LockHandle(TW_HANDLE handle);
void UnlockHandle(TW_HANDLE handle);
void FreeHandle(TW_HANDLE handle);
// The manager's DSM_Entry when it told the source (DAT_ENTRYPOINT), else null.
DSMENTRYPROC ManagerEntry();
