// The settings as the application's opaque custom data (DAT_CUSTOMDSDATA),
// so it can keep them between sessions and give them back.
#pragma once

#include "ds_source.h"

TW_UINT16 GetCustomData(DataSource* ds, TW_CUSTOMDSDATA* data);
TW_UINT16 SetCustomData(DataSource* ds, const TW_CUSTOMDSDATA* data);
