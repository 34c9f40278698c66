// Operations of the Windows backend that live in files of their own; the
// backend record (backend_record.cpp) collects them. Not exported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qv70_platform.h"

bool ScannerSystemCandidate(int index, char* path, size_t pathSize);
const char* ScannerProgramChoice();
void ScannerSetDeviceRoots(const char* sysfsDir, const char* devDir);
void* ScannerOpenDevice(const char* name);
void ScannerCloseDevice(void* device);
bool ScannerSendCommand(void* device, const ScsiScanCmd* cmd, uint8_t* data, uint32_t len,
                        uint8_t* srbStatus, uint8_t* sense, bool* senseValid);

int32_t ProfileSettingInt(const char* section, const char* key, int32_t def, const char* fileName);
void ProfileSetConfigDir(const char* dir);

int32_t SharedCounterIncrement();
int32_t SharedCounterDecrement();
int32_t SharedCounterRead();
void SharedCounterSetName(const char* name);
void SharedCounterRemove();
