// The shared library as a loader sees it: the device search runs at load,
// a missing scanner does not stop the load, and only the seven exports are
// visible.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "driver_fixture.h"

namespace {

#if defined(_WIN32)
// The DLL beside the test program, as a front end's loader finds it.
void* OpenLibrary() {
    return LoadLibraryA("QV70drv.dll");
}
void* Symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
const char* LoadError() {
    return "LoadLibraryA failed";
}
#else
void* OpenLibrary() {
    return dlopen(QV70DRV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
}
void* Symbol(void* library, const char* name) {
    return dlsym(library, name);
}
const char* LoadError() {
    return dlerror();
}
#endif

TEST(LibraryLoad, SearchesAtLoadAndExportsOnlyItsSeven) {
    ScriptedDevice device;
    device.Attach(0, "ACME", "Photo Printer");

    void* library = OpenLibrary();
    ASSERT_NE(library, nullptr) << LoadError();
    // The load itself tried every name and found nothing it supports.
    EXPECT_EQ(device.opens, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(device.closes, (std::vector<int>{0}));
    ASSERT_EQ(device.Count(kOpInquiry), 1u);

    for (const char* name : {"InitASPI", "Reset_scanner", "Get_parameter", "Set_parameter",
                             "Start_scan", "Abort_scan", "Read_image_data"})
        EXPECT_NE(Symbol(library, name), nullptr) << name;
    for (const char* name :
         {"Send_command", "Wait_ready", "Check_sense", "Convert_window", "gCommandState",
          "ResetCommandState", "_Z12Send_commandhSt4spanIhLm18446744073709551615EEhj", "InitASPI@0",
          "_InitASPI@0", "Get_parameter@4"})
        EXPECT_EQ(Symbol(library, name), nullptr) << name;

    auto initAspi = reinterpret_cast<int32_t(QV70_CALL*)()>(Symbol(library, "InitASPI"));
    auto getParameter =
        reinterpret_cast<int32_t(QV70_CALL*)(GetRequest*)>(Symbol(library, "Get_parameter"));
    GetRequest request{};
    request.head.mask = 0x20;
    EXPECT_EQ(getParameter(&request), kStatusNoScanner);
    EXPECT_EQ(Val(request.head.status), kStatusNoScanner);

    // A scanner that turns up later is found by the next search.
    device.Attach(2, "KORVA", "QX77P");
    device.log.clear();
    EXPECT_EQ(initAspi(), 1);
    EXPECT_EQ(getParameter(&request), 0);
    EXPECT_EQ(device.Count(kOpModeSense), 1u);
    EXPECT_EQ(device.log.back().index, 2);
    // The library keeps its device for the life of the process.
}

} // namespace
