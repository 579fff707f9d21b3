#pragma once

// The shared fixture: a temporary program folder, the build tree's resource folder, a temporary
// registry folder, unattended message boxes and the manual clock as the process clock.

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <optional>
#include <string>
#include <vector>

class DovrinTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The temporary program folder ($DOVRIN_HOME).
    std::string home() const { return home_->path().toStdString(); }
    // A path inside the program folder.
    std::string homePath(const std::string& name) const { return home() + "/" + name; }
    std::string registryDir() const { return registry_->path().toStdString(); }
    // The shipped resources of the source tree.
    static std::string resources();

    // Sets an environment variable for the test; the old value comes back in TearDown.
    void setEnv(const char* name, const std::string& value);
    void unsetEnv(const char* name);

    platform::ManualClock clock_;

private:
    std::optional<QTemporaryDir> home_;
    std::optional<QTemporaryDir> registry_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
};

// Reads a whole file (empty when missing).
std::string readFileText(const std::string& path);
// Writes a whole file, creating it.
void writeFileText(const std::string& path, const std::string& text);
