// Export macro for the two module libraries. They are built with hidden
// visibility; only names marked here appear in the dynamic symbol table.
#pragma once

#if defined(_WIN32)
#define QV70_EXPORT extern "C" __declspec(dllexport)
#else
#define QV70_EXPORT extern "C" __attribute__((visibility("default")))
#endif
