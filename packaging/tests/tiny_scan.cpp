// A tiny front end built against the installed driver: it attaches the
// virtual scanner, opens the scan module, scans one inch square of gray at
// 100 dpi through the exports and prints what it got.
#include <cstdio>
#include <vector>

#include "qv70_32.h"
#include "qv70_virtual.h"

int main() {
    VirtualScanner* scanner = VirtualCreate("qx77p");
    if (!scanner) return 1;
    VirtualAttach(0, scanner);
    VirtualInstallProvider();
    if (KOR_SCAN_InitModule(0, 0) != 0) {
        std::fprintf(stderr, "tiny_scan: the scan module did not open\n");
        return 1;
    }
    char product[17] = {};
    DriverCaps caps{};
    caps.productName = product;
    ScanParam param{};
    param.scanMode = KOR_MODE_GRAY;
    param.grayChannel = 2;
    param.xResolution = 100;
    param.yResolution = 100;
    param.right = 1000; // thousandths of an inch
    param.bottom = 1000;
    ScanInfo info{};
    ScanStartInfo start{};
    int status = 1;
    if (KOR_SCAN_GetDrvCap(&caps) == 0 && KOR_SCAN_SetParam(&param) == 0 &&
        KOR_SCAN_GetInfo(0, &info) == 0 && KOR_SCAN_StartScan(0, 0, &start) == 0) {
        std::vector<uint8_t> rows(static_cast<size_t>(start.rowStride) * start.imageHeight);
        int32_t got = KOR_SCAN_GetData(rows.data(), 0, 0, start.imageHeight);
        KOR_SCAN_EndScan();
        unsigned sum = 0;
        for (uint8_t byte : rows)
            sum += byte;
        std::printf("%s: %d x %d gray, %d rows read, sample sum %u\n", product, start.imageWidth,
                    start.imageHeight, got, sum);
        status = got == start.imageHeight && start.imageWidth == 100 && sum > 0 ? 0 : 1;
    }
    KOR_SCAN_EndModule(0);
    VirtualAttach(0, nullptr);
    VirtualRemoveProvider();
    VirtualDestroy(scanner);
    return status;
}
