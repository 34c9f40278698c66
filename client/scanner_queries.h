// What the open scanner says of its feeder and its scan button.
#pragma once

#include "driver_errors.h"

// 1 when the feeder holds paper, 0 when it is empty, -1 when the query
// failed (error says why).
int FeederLoaded(ClientError* error);
// 1 when the scan button was pressed, 0 when not, -1 when the query failed.
int ButtonPressed(ClientError* error);
// Clears the scan button state. false with the error.
bool ResetButton(ClientError* error);
