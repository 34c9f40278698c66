// A private temporary directory for one test, removed with everything in it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "test_process.h"

// Owns its directory for the lifetime of the object. Copying is deleted because the first copy
// destroyed would remove the directory under the other.
class TestDir {
  public:
    TestDir() : path_(MakeTestDir("qv70_test")) {}
    ~TestDir() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    const std::string& path() const { return path_; }

    // Creates missing parent directories, so names like "sg2/device/type" work, and replaces
    // earlier contents.
    void Write(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(
            std::filesystem::path(path_ + "/" + name).parent_path());
        FILE* f = std::fopen((path_ + "/" + name).c_str(), "w");
        if (f == nullptr) return;
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }

  private:
    std::string path_;
};
