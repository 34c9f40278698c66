// The source's own dialog: mode, resolution, source, the area in a unit of
// the user's choice, brightness, contrast, a preview of the bed with the
// area drawn on it, Scan and Cancel. Modeless; the application's message
// loop reaches it through MSG_PROCESSEVENT.
#pragma once

#include "ds_source.h"

// Shows the dialog; false when it cannot be shown (no display).
bool OpenSourceDialog(DataSource* ds, HWND parent, bool settingsOnly);
void CloseSourceDialog(DataSource* ds);
// Hands msg to the dialog; true when it was the dialog's.
bool SourceDialogMessage(DataSource* ds, MSG* msg);
// The transfers asked for by Scan are over: Scan may be pressed again.
void SourceDialogBatchEnded(DataSource* ds);
