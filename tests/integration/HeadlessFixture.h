#pragma once

#include "tests/support/HeadlessProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kova::test {

// `kova --headless` on `library`, audio played into a fakesink, its
// preferences and caches kept in `folder`; `extra` adds to (or replaces) that
// environment.
inline std::unique_ptr<HeadlessProcess>
startHeadless(const TempDir& folder, const std::string& library,
              std::vector<std::pair<std::string, std::string>> extra = {}) {
    std::vector<std::pair<std::string, std::string>> environment{
        {"XDG_CONFIG_HOME", folder.path() + "/config"},
        {"XDG_CACHE_HOME", folder.path() + "/cache"},
        {"KOVA_LIBRARY", ""}};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return std::make_unique<HeadlessProcess>(
        KOVA_EXECUTABLE,
        std::vector<std::string>{"--library", library, "--audio-sink", "fakesink sync=true"},
        environment);
}

// A `kova --headless` of its own for each test: a new library folder and
// preferences folder in a temporary folder, audio played into a fakesink.
class HeadlessFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        library = folder.mkdir("Kova");
        process = startHeadless(folder, library);
        ASSERT_TRUE(process->started());
    }

    TempDir folder;
    std::string library;
    std::unique_ptr<HeadlessProcess> process;
};

} // namespace kova::test
