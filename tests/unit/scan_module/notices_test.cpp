// The notice box and the string tables by language.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "notices.h"
#include "qv70_platform_testing.h"
#include "scan_state.h"

namespace {

// Gives each test an environment without locale variables and has the platform capture notices, so
// that ShowNotice can be checked by reading back what it would have shown. Both are undone
// afterwards, because the environment belongs to the whole test process.
class Notices : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* v = std::getenv(name);
            // The value is copied because the pointer from getenv may not outlive the unsetenv
            // below. The optional keeps a variable that was unset apart from one set to an empty
            // string, so TearDown can restore either.
            saved_.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(name);
        }
        PlatformCaptureNotices(true);
    }
    void TearDown() override {
        PlatformCaptureNotices(false);
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }
    // The count must rise by exactly one, which proves that the notice read back belongs to this
    // call and is not left from an earlier one.
    CapturedNotice Show(PlatformWindow owner, uint32_t id, uint32_t style) {
        const uint32_t before = PlatformCapturedNoticeCount();
        ShowNotice(owner, id, style);
        EXPECT_EQ(PlatformCapturedNoticeCount(), before + 1);
        CapturedNotice n{};
        EXPECT_TRUE(PlatformLastNotice(&n));
        return n;
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(Notices, MissingStringShowsTheFallbackUnderTheCaption) {
    const PlatformRect rect{0, 0, 10, 10};
    const PlatformWindow active = PlatformRegisterWindow(&rect);
    PlatformSetActiveWindow(active);
    const CapturedNotice n = Show(0, 2117, 0x30);
    EXPECT_STREQ(n.text, "Processing...");
    EXPECT_STREQ(n.caption, "DIRUVIV32");
    EXPECT_EQ(n.style, 0x30u);
    EXPECT_EQ(n.owner, active); // no owner: the active window
    // Cleared before the window is unregistered, so that no later notice takes a dead handle as
    // its owner.
    PlatformSetActiveWindow(0);
    PlatformUnregisterWindow(active);
}

TEST_F(Notices, TextIsCutTo29CharactersAndStyleToLow16Bits) {
    const PlatformRect rect{0, 0, 10, 10};
    const PlatformWindow owner = PlatformRegisterWindow(&rect);
    const CapturedNotice n = Show(owner, 2106, 0x12340030);
    // The full text, "Unable to complete the scanning process", has 39 characters; the cut falls
    // after the 29th, inside "scanning".
    EXPECT_STREQ(n.text, "Unable to complete the scanni");
    EXPECT_EQ(n.style, 0x30u);
    EXPECT_EQ(n.owner, owner);
    PlatformUnregisterWindow(owner);
}

// One environment and what it must select. A null variable stays unset, while an empty string is
// really set to empty.
struct LanguageCase {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    uint32_t language;
    const char* text2118; // null: none
};

// Deriving from Notices means the three variables are already unset when the body sets those of
// the case.
class Languages : public Notices, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(Languages, TableFollowsTheLocale) {
    const LanguageCase& c = GetParam();
    if (c.lcAll) setenv("LC_ALL", c.lcAll, 1);
    if (c.lcMessages) setenv("LC_MESSAGES", c.lcMessages, 1);
    if (c.lang) setenv("LANG", c.lang, 1);
    EXPECT_EQ(ModuleLanguage(), c.language);
    const char* text = LoadModuleString(2118);
    if (c.text2118 == nullptr) {
        EXPECT_EQ(text, nullptr);
        // LoadModuleString reports a missing text as null; ShowNotice puts the fallback in its
        // place. The texts in the table are shorter than 29 characters, so the cut does not touch
        // them.
        EXPECT_STREQ(Show(0, 2118, 0).text, "Processing...");
    } else {
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text2118);
        EXPECT_STREQ(Show(0, 2118, 0).text, c.text2118);
    }
    // The caption and the English texts are in every table; 2117 in none.
    EXPECT_STREQ(LoadModuleString(1455), "DIRUVIV32");
    EXPECT_STREQ(LoadModuleString(2108), "Unable to Set Gamma Pattern");
    EXPECT_EQ(LoadModuleString(2117), nullptr);
}

// LC_ALL goes before LC_MESSAGES, and that before LANG. An empty value is passed over, but "C" is
// not: LC_ALL=C gives 1033 even with a German LANG. The country part makes no difference, so de_AT
// and de_CH select the same table as de_DE.
INSTANTIATE_TEST_SUITE_P(
    Table, Languages,
    ::testing::Values(LanguageCase{nullptr, nullptr, nullptr, 1033, nullptr},
                      LanguageCase{nullptr, nullptr, "de_DE.UTF-8", 1031, "Bitte warten........"},
                      LanguageCase{nullptr, nullptr, "fr_FR", 1036, "Attendez, S.V.P........"},
                      LanguageCase{nullptr, nullptr, "en_US.UTF-8", 1033, nullptr},
                      LanguageCase{nullptr, nullptr, "C", 1033, nullptr},
                      LanguageCase{"fr_CA", nullptr, "de_DE", 1036, "Attendez, S.V.P........"},
                      LanguageCase{nullptr, "de_AT", "fr_FR", 1031, "Bitte warten........"},
                      LanguageCase{"", "", "de_CH", 1031, "Bitte warten........"},
                      LanguageCase{"C", nullptr, "de_DE", 1033, nullptr}));

TEST_F(Notices, GermanAndFrenchWaitTexts) {
    setenv("LANG", "de_DE", 1);
    EXPECT_STREQ(LoadModuleString(2119), "Bitte warten....");
    EXPECT_STREQ(LoadModuleString(2120), "Bitte warten");
    // Changing LANG in mid-test must change the texts, so the language may not be remembered from
    // the first lookup.
    setenv("LANG", "fr_FR", 1);
    EXPECT_STREQ(LoadModuleString(2119), "Attendez, S.V.P....");
    EXPECT_STREQ(LoadModuleString(2120), "Attendez, S.V.P");
    EXPECT_STREQ(LoadModuleString(2106), "Unable to complete the scanning process");
}

TEST(ModuleEntry, KeepsTheInstanceHandleFromLoad) {
    EXPECT_NE(gScanState.moduleInstance, nullptr);
    void* const instance = gScanState.moduleInstance;
    // The handle is already there before the test calls anything, so a reset that cleared it could
    // not be made good by a later call. It has to survive while the rest of the state is reset.
    ResetScanState();
    EXPECT_EQ(gScanState.moduleInstance, instance);
}

} // namespace
