/*
 * Gives each test an environment and files of its own and puts the old environment back
 * afterwards. Every change of a variable first records the old value, and TearDown undoes that
 * list from its end. The clock becomes process-wide last in SetUp and is withdrawn before the
 * folders go.
 */
#include "tests/support/dovrintest.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

void DovrinTest::SetUp() {
    home_.emplace();
    registry_.emplace();
    ASSERT_TRUE(home_->isValid());
    ASSERT_TRUE(registry_->isValid());
    setEnv("DOVRIN_HOME", home());
    setEnv("DOVRIN_REGISTRY_DIR", registryDir());
    setEnv("DOVRIN_RESOURCES", resources());
    setEnv("DOVRIN_UNATTENDED", "1");
    setEnv("DOVRIN_AUDIO", "virtual");
    platform::setClock(&clock_);
}

void DovrinTest::TearDown() {
    clock_.runPending();
    platform::setClock(nullptr);
    // Newest first, so a variable set twice ends at its first value: unset, then a, then b goes
    // back to a and then to unset.
    for (auto it = savedEnv_.rbegin(); it != savedEnv_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
    savedEnv_.clear();
    home_.reset();
    registry_.reset();
}

std::string DovrinTest::resources() {
    const char* r = std::getenv("DOVRIN_RESOURCES_SOURCE");
    return r ? r : DOVRIN_TEST_RESOURCES;
}

void DovrinTest::setEnv(const char* name, const std::string& value) {
    // Copied into a string before setenv runs, which may invalidate the pointer getenv gave.
    const char* old = std::getenv(name);
    savedEnv_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
}

void DovrinTest::unsetEnv(const char* name) {
    const char* old = std::getenv(name);
    savedEnv_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::unsetenv(name);
}

std::string readFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFileText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}
