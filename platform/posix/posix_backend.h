// Operations of the POSIX backend that live in files of their own; the
// backend record (backend_record.cpp) collects them. Not exported.
#pragma once

#include <cstdint>

int32_t PosixCounterIncrement();
int32_t PosixCounterDecrement();
int32_t PosixCounterRead();

int32_t PosixSettingInt(const char* section, const char* key, int32_t def, const char* fileName);
