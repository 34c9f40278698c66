// The image triplets: the image's description (DAT_IMAGEINFO), the area
// (DAT_IMAGELAYOUT), the buffer and file setups, the memory, native and
// file transfers, and the pending transfers that end each page and the batch.
#pragma once

#include "ds_source.h"

TW_UINT16 ImageInfo(DataSource* ds, TW_IMAGEINFO* info);
TW_UINT16 ImageLayout(DataSource* ds, TW_UINT16 msg, TW_IMAGELAYOUT* layout);
TW_UINT16 SetupMemory(DataSource* ds, TW_SETUPMEMXFER* setup);
TW_UINT16 SetupFile(DataSource* ds, TW_UINT16 msg, TW_SETUPFILEXFER* setup);
TW_UINT16 MemoryTransfer(DataSource* ds, TW_IMAGEMEMXFER* xfer);
TW_UINT16 NativeTransfer(DataSource* ds, TW_UINT32* handle);
TW_UINT16 FileTransfer(DataSource* ds);
TW_UINT16 PendingTransfers(DataSource* ds, TW_UINT16 msg, TW_PENDINGXFERS* pending);

// Sets the module's parameters for the next page (once per page). 0 or the
// module's failure status.
int32_t PreparePage(DataSource* ds);
// Ends the page's scan, if one runs, and forgets the page.
void DropPage(DataSource* ds);
