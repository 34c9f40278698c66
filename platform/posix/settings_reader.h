// Internal settings readers shared by the integer setting and the device
// candidates. Not exported.
#pragma once

#include <cstddef>

// Copies the value of key in section of fileName into out (terminated).
// False when the file, section or key is missing or the name is refused; a
// value longer than outSize - 1, or a line too long to read whole, is
// refused too and reported once on standard error.
bool ReadSettingString(const char* section, const char* key, const char* fileName, char* out,
                       size_t outSize);
