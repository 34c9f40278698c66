// Operations of the POSIX backend that live in files of their own; the
// backend record (backend_record.cpp) collects them. Not exported.
#pragma once

#include <cstddef>
#include <cstdint>

// The system's candidate index (0..7): setting ScannerN of section
// "Devices", else the index-th SCSI generic device of peripheral type 6.
bool PosixSystemCandidate(int index, char* path, size_t pathSize);
void PosixSetDeviceRoots(const char* sysfsDir, const char* devDir);

int32_t PosixCounterIncrement();
int32_t PosixCounterDecrement();
int32_t PosixCounterRead();
void PosixSetCounterName(const char* name);
void PosixRemoveCounter();

int32_t PosixSettingInt(const char* section, const char* key, int32_t def, const char* fileName);
void PosixSetConfigDir(const char* dir);
