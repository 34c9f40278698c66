// -i: the capability report of the scanner.
#pragma once

#include <cstdio>

#include "qv70_32.h"

// Prints model, product, bed size and both resolution lists. product is the
// terminated copy of the name the capability report wrote.
void PrintDeviceInfo(const DriverCaps& caps, const char* product, FILE* out);
