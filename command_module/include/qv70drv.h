// Exports of the device command module libQV70drv.
#pragma once

#include <cstdint>

#include "qv70_export.h"
#include "request_blocks.h"

// 1 when a supported scanner is open and identified, 0 otherwise.
QV70_EXPORT int32_t QV70_CALL InitASPI();

QV70_EXPORT int32_t QV70_CALL Reset_scanner(ResetRequest* request);
QV70_EXPORT int32_t QV70_CALL Get_parameter(GetRequest* request);
QV70_EXPORT int32_t QV70_CALL Set_parameter(SetRequest* request);
QV70_EXPORT int32_t QV70_CALL Start_scan(StartRequest* request);
QV70_EXPORT int32_t QV70_CALL Abort_scan(AbortRequest* request);
QV70_EXPORT int32_t QV70_CALL Read_image_data(ReadRequest* request);
