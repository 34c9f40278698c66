// A scratch folder per test and the checks shared by the front end's tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "image_readback.h"
#include "run_qv70scan.h"

class FrontendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/qv70scan-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        // An empty settings folder: the defaults, whatever /etc/qv70 holds.
        config_ = dir_ + "/config";
        ASSERT_EQ(mkdir(config_.c_str(), 0700), 0);
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    RunResult Run(std::vector<std::string> args, RunSetup setup = {}) const {
        setup.configDir = config_;
        return RunQv70scan(args, setup);
    }

    // The files in the scratch folder (not the settings folder), sorted.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        FILE* ls = popen(("ls -A " + dir_).c_str(), "r");
        char line[512];
        while (std::fgets(line, sizeof line, ls)) {
            std::string name(line);
            name.pop_back();
            if (name != "config") names.push_back(name);
        }
        pclose(ls);
        return names;
    }

    std::string dir_;
    std::string config_;
};
