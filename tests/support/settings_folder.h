// A private settings folder for one test: made empty, handed to the platform
// layer as the folder of the modules' settings file, and removed with
// everything in it at the end.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "qv70_platform_testing.h"
#include "settings_file.h"
#include "test_process.h"

class SettingsFolder {
  public:
    explicit SettingsFolder(const char* tag) : dir_(MakeTestDir(tag)) {
        if (!dir_.empty()) PlatformSetConfigDir(dir_.c_str());
    }
    ~SettingsFolder() {
        PlatformSetConfigDir(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    SettingsFolder(const SettingsFolder&) = delete;
    SettingsFolder& operator=(const SettingsFolder&) = delete;

    // Empty when the folder could not be made.
    const std::string& path() const { return dir_; }
    // Replaces the settings file with text as it stands.
    void Write(const std::string& text) const {
        std::ofstream(dir_ + "/" + kSettingsFileName) << text;
    }
    // Replaces the settings file with lines in its section Control.
    void WriteControl(const std::string& lines) const { Write("[Control]\n" + lines); }
    // No settings file at all.
    void Remove() const {
        std::error_code ignored;
        std::filesystem::remove(dir_ + "/" + kSettingsFileName, ignored);
    }

  private:
    std::string dir_;
};
