// The module's string tables in English, German and French. The language
// follows the locale of the process.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "notices.h"

namespace {

// Finds a message by its number in one of three constant tables. ModuleLanguage reads the locale
// variables, LoadModuleString turns the answer into a table and FindString searches that table
// from the top. Nothing is cached, so the environment is read again on every lookup, and a string
// that is found is a literal that stays valid for the life of the program.
struct StringEntry {
    uint32_t id;
    const char* text;
};

// Without 2118 to 2120 here, ShowNotice displays its fallback text for these numbers in English.
constexpr StringEntry kEnglish[] = {
    {1455, "DIRUVIV32"},
    {2106, "Unable to complete the scanning process"},
    {2107, "Unable to Set Halftone Pattern"},
    {2108, "Unable to Set Gamma Pattern"},
};

constexpr StringEntry kGerman[] = {
    {1455, "DIRUVIV32"},
    {2106, "Unable to complete the scanning process"},
    {2107, "Unable to Set Halftone Pattern"},
    {2108, "Unable to Set Gamma Pattern"},
    {2118, "Bitte warten........"},
    {2119, "Bitte warten...."},
    {2120, "Bitte warten"},
};

constexpr StringEntry kFrench[] = {
    {1455, "DIRUVIV32"},
    {2106, "Unable to complete the scanning process"},
    {2107, "Unable to Set Halftone Pattern"},
    {2108, "Unable to Set Gamma Pattern"},
    {2118, "Attendez, S.V.P........"},
    {2119, "Attendez, S.V.P...."},
    {2120, "Attendez, S.V.P"},
};

template <size_t N> const char* FindString(const StringEntry (&table)[N], uint32_t id) {
    for (const StringEntry& e : table)
        if (e.id == id) return e.text;
    // A miss does not try another language; the caller must handle null.
    return nullptr;
}

} // namespace

uint32_t ModuleLanguage() {
    // The first of these that is set and not empty decides, as for
    // message catalogues.
    const char* locale = nullptr;
    // With LC_ALL=C and LANG=de_DE the search stops at C, so the language is English.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            locale = value;
            break;
        }
    }
    if (locale != nullptr && std::strncmp(locale, "de", 2) == 0) return kLanguageGerman;
    if (locale != nullptr && std::strncmp(locale, "fr", 2) == 0) return kLanguageFrench;
    return kLanguageEnglish;
}

const char* LoadModuleString(uint32_t stringId) {
    switch (ModuleLanguage()) {
    case kLanguageGerman:
        return FindString(kGerman, stringId);
    case kLanguageFrench:
        return FindString(kFrench, stringId);
    default:
        return FindString(kEnglish, stringId);
    }
}
