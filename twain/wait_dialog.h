// The progress of a transfer (CAP_INDICATORS) in a wait dialog run by the
// scan module's own dialog procedure, WaitProc, with its "please wait" text.
#pragma once

#include "ds_source.h"

void BeginProgress(DataSource* ds, int32_t rows);
void UpdateProgress(DataSource* ds, int32_t rowsDone);
void EndProgress(DataSource* ds);
