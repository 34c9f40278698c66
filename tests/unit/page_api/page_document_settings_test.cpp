// The scan page's document settings: OCR into a PDF in the languages
// installed, and blank pages left out of a feeder batch. The language data
// are a folder of this test's own, named by $TESSDATA_PREFIX.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ocr_languages.h"
#include "page/page_settings.h"
#include "page_recognition.h"

namespace {

// Gives each test a private language folder and points TESSDATA_PREFIX at it, so the results do
// not depend on what is installed on the machine. The variable belongs to the process, so its
// former state is saved first and put back afterwards.
class PageDocumentSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char folder[] = "/tmp/qv70-tessdata-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir_ = folder;
        for (const char* name : {"eng", "deu", "osd"}) {
            // Empty files are enough: the languages are listed by file name.
            FILE* file = std::fopen((dir_ + "/" + name + ".traineddata").c_str(), "w");
            ASSERT_NE(file, nullptr);
            std::fclose(file);
        }
        const char* old = getenv("TESSDATA_PREFIX");
        hadPrefix_ = old != nullptr;
        // The text is copied before setenv runs, since the pointer from getenv may not survive a
        // change to the variable.
        if (old) oldPrefix_ = old;
        setenv("TESSDATA_PREFIX", dir_.c_str(), 1);
    }
    void TearDown() override {
        for (const char* name : {"eng", "deu", "osd"})
            unlink((dir_ + "/" + name + ".traineddata").c_str());
        // rmdir removes only an empty folder, so the files go first; a test that adds a file must
        // delete it too.
        rmdir(dir_.c_str());
        // A variable that was unset must become unset again, which is different from being set to
        // an empty string.
        if (hadPrefix_)
            setenv("TESSDATA_PREFIX", oldPrefix_.c_str(), 1);
        else
            unsetenv("TESSDATA_PREFIX");
    }

    static bool Parse(const std::string& body, PageJobSettings* s, std::string* reason) {
        ScannerModel m{};
        m.bedWidth = 8260;
        m.bedLength = 11700;
        m.resolutions = {150, 300};
        m.maxYResolution = 600;
        m.hasFeeder = true;
        return ParsePageJob(body.data(), body.size(), m, s, reason);
    }

    std::string dir_;
    std::string oldPrefix_;
    bool hadPrefix_ = false;
};

TEST_F(PageDocumentSettings, ListsTheInstalledLanguagesButOrientation) {
    // The files were created in the order eng, deu, osd, so this also fixes that the list is
    // sorted.
    EXPECT_EQ(InstalledOcrLanguages(), (std::vector<std::string>{"deu", "eng"}));
}

TEST_F(PageDocumentSettings, ReadsOcrAndSkipBlank) {
    PageJobSettings s;
    std::string reason;
    ASSERT_TRUE(Parse("{}", &s, &reason)) << reason;
    EXPECT_EQ(s.ocrLanguages, "");
    EXPECT_FALSE(s.skipBlank);

    // The format and source keys are needed here: OCR is accepted only for a PDF, and skipBlank
    // only with the feeder.
    const char* both = R"({"format":"pdf","ocr":"eng+deu","source":"adf","skipBlank":true})";
    if (OcrAvailable()) {
        ASSERT_TRUE(Parse(both, &s, &reason)) << reason;
        // The languages stay in the order asked for, unlike the sorted list of installed ones.
        EXPECT_EQ(s.ocrLanguages, "eng+deu");
        EXPECT_EQ(s.ocrDataDir.rfind(dir_, 0), 0u) << s.ocrDataDir;
        EXPECT_TRUE(s.skipBlank);
    } else {
        EXPECT_FALSE(Parse(both, &s, &reason));
        EXPECT_NE(reason.find("no text recognition"), std::string::npos) << reason;
    }
    ASSERT_TRUE(Parse(R"({"source":"adf","skipBlank":true})", &s, &reason)) << reason;
    EXPECT_TRUE(s.skipBlank);
    // An empty language is no OCR; false is no skipping, on the flatbed too.
    ASSERT_TRUE(Parse(R"({"format":"png","ocr":"","skipBlank":false})", &s, &reason)) << reason;
    // s is reused, so the false below has to overwrite the true left by the previous request.
    EXPECT_EQ(s.ocrLanguages, "");
    EXPECT_FALSE(s.skipBlank);
}

TEST_F(PageDocumentSettings, RefusesWithAReason) {
    // The reason is a fragment to find in the message. A request without a format is a PNG, so it
    // is refused like the TIFF. In the package name the underscore of chi_sim becomes a hyphen.
    // For a preview the key itself is refused, even with the harmless value false.
    struct Case {
        const char* body;
        const char* reason;
    } cases[] = {
        {R"({"ocr":"eng"})", "into a PDF"},
        {R"({"format":"tiff","ocr":"eng"})", "into a PDF"},
        {R"({"format":"pdf","ocr":"fra"})", "install the package tesseract-ocr-fra"},
        {R"({"format":"pdf","ocr":"eng+chi_sim"})", "tesseract-ocr-chi-sim"},
        {R"({"format":"pdf","ocr":"../eng"})", "bad OCR language"},
        {R"({"format":"pdf","ocr":"+"})", "no OCR language"},
        {R"({"format":"pdf","ocr":["eng"]})", "ocr must be a string"},
        {R"({"skipBlank":true})", "feeder batch"},
        {R"({"source":"adf","skipBlank":1})", "true or false"},
        {R"({"preview":true,"ocr":"eng"})", "a preview takes no ocr"},
        {R"({"preview":true,"skipBlank":false})", "a preview takes no skipBlank"},
    };
    for (const Case& c : cases) {
        PageJobSettings s;
        std::string reason;
        // The search depends on the spelling: a new PDF case must put "ocr" directly after
        // "format", without a space, to be skipped here.
        if (!OcrAvailable() && std::string(c.body).find("\"pdf\",\"ocr\"") != std::string::npos)
            continue; // a build without recognition refuses these for that
        EXPECT_FALSE(Parse(c.body, &s, &reason)) << c.body;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.body << ": " << reason;
    }
}

} // namespace
