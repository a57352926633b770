#pragma once

#include "tests/support/HeadlessProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kova::test {

// A `kova --headless` of its own for each test: a new library folder and
// preferences folder in a temporary folder, audio played into a fakesink.
class HeadlessFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        library = folder.mkdir("Kova");
        process = std::make_unique<HeadlessProcess>(
            KOVA_EXECUTABLE,
            std::vector<std::string>{"--library", library, "--audio-sink", "fakesink sync=true"},
            std::vector<std::pair<std::string, std::string>>{
                {"XDG_CONFIG_HOME", folder.path() + "/config"},
                {"XDG_CACHE_HOME", folder.path() + "/cache"},
                {"KOVA_LIBRARY", ""}});
        ASSERT_TRUE(process->started());
    }

    TempDir folder;
    std::string library;
    std::unique_ptr<HeadlessProcess> process;
};

} // namespace kova::test
