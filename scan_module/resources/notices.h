// User notices and the module's string tables.
#pragma once

#include <cstdint>

#include "qv70_platform.h"

constexpr uint32_t kLanguageEnglish = 1033;
constexpr uint32_t kLanguageGerman = 1031;
constexpr uint32_t kLanguageFrench = 1036;

// Caption and text are cut to this many characters.
constexpr uint32_t kNoticeTextChars = 29;

// Shows the message box for string id (fallback "Processing..." under the
// caption "DIRUVIV32" when the table has no text for it).
void ShowNotice(PlatformWindow owner, uint32_t stringId, uint32_t style);
// The text of string id in the current language, or null.
const char* LoadModuleString(uint32_t stringId);
// The language of the string tables, from LC_ALL, LC_MESSAGES and LANG:
// 1031 for "de...", 1036 for "fr...", else 1033.
uint32_t ModuleLanguage();
