// The image triplets: the image's description (DAT_IMAGEINFO), the area
// (DAT_IMAGELAYOUT), the buffer and file setups, the memory, native and
// file transfers, and the pending transfers that end each page and the batch.
#pragma once

#include <string>

#include "ds_source.h"

TW_UINT16 ImageInfo(DataSource* ds, TW_IMAGEINFO* info);
TW_UINT16 ImageLayout(DataSource* ds, TW_UINT16 msg, TW_IMAGELAYOUT* layout);
TW_UINT16 SetupMemory(DataSource* ds, TW_SETUPMEMXFER* setup);
TW_UINT16 SetupFile(DataSource* ds, TW_UINT16 msg, TW_SETUPFILEXFER* setup);
TW_UINT16 MemoryTransfer(DataSource* ds, TW_IMAGEMEMXFER* xfer);
TW_UINT16 NativeTransfer(DataSource* ds, TW_UINT32* handle);
TW_UINT16 FileTransfer(DataSource* ds);
TW_UINT16 PendingTransfers(DataSource* ds, TW_UINT16 msg, TW_PENDINGXFERS* pending);

// Checks request against the scanner's report, sets the module's parameters
// and works out the image size in *info. TWCC_SUCCESS or the failure's
// condition; *why (when given) then says what failed.
TW_UINT16 PrepareRequest(const ScanRequest& request, const DriverCaps& caps, ScanInfo* info,
                         std::string* why);
// The same for the request of the settings, once per page.
TW_UINT16 PreparePage(DataSource* ds, std::string* why = nullptr);
// Ends the page's scan, if one runs, and forgets the page.
void DropPage(DataSource* ds);
