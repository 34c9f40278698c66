// A whole page as an uncompressed baseline TIFF file (one strip, the
// resolution in dots per inch): one-bit pages WhiteIsZero, as the scan
// delivers them (1 black), gray BlackIsZero, colour RGB.
#pragma once

#include "dib_image.h"

// false on a write failure (nothing is left behind).
bool WriteTiffFile(const PageImage& image, const char* path);
