// Capability negotiation (DAT_CAPABILITY): MSG_GET, GETCURRENT, GETDEFAULT,
// SET, RESET and QUERYSUPPORT for every capability the source offers.
#pragma once

#include "ds_source.h"

TW_UINT16 NegotiateCapability(DataSource* source, TW_UINT16 msg, TW_CAPABILITY* cap);
