#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kova {

// The command line: kova [--headless] [--library DIR] [--ui DIR] [--audio-sink DESC] [FILE...]
struct Options {
    bool headless = false;
    std::optional<std::string> library;   // --library DIR
    std::optional<std::string> uiFolder;  // --ui DIR
    std::optional<std::string> audioSink; // --audio-sink "fakesink sync=true"
    std::vector<std::string> files;       // opened files
    bool help = false;
    std::string error; // not empty when the command line is wrong
};

Options parseOptions(const std::vector<std::string>& args);

extern const char* const usageText;

} // namespace kova
