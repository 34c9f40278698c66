// Export macro and calling convention of the two module libraries. They are
// built with hidden visibility; only names marked here appear in the dynamic
// symbol table (on Windows the .def files give the plain export names). On
// 32-bit Windows every export uses the platform's standard convention: the
// callee removes its arguments.
#pragma once

#if defined(_WIN32)
#define QV70_EXPORT extern "C"
#define QV70_CALL __stdcall
#else
#define QV70_EXPORT extern "C" __attribute__((visibility("default")))
#define QV70_CALL
#endif
