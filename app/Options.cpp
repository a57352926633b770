/*
 * Turns the argument list into an Options in one pass from left to right. The pass ends at the
 * first error, so whatever was set before it stays in the result and the caller has to look at
 * `error`.
 */
#include "app/Options.h"

namespace kova {

const char* const usageText = "Usage: kova [--library DIR] [--ui DIR] [FILE...]\n"
                              "       kova --headless [--library DIR] [--audio-sink PIPELINE]\n";

Options parseOptions(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument whatever it looks like and moves `i` past it, so "--ui
        // --headless" sets uiFolder to "--headless" and leaves headless false.
        auto value = [&](std::optional<std::string>& into) {
            if (i + 1 >= args.size()) {
                options.error = arg + " needs a value";
                return;
            }
            into = args[++i];
        };
        if (arg == "--headless")
            options.headless = true;
        else if (arg == "--library")
            value(options.library);
        else if (arg == "--ui")
            value(options.uiFolder);
        else if (arg == "--audio-sink")
            value(options.audioSink);
        else if (arg == "-h" || arg == "--help")
            options.help = true;
        else if (arg == "--") {
            // All that follows "--" is a file, even a name that starts with dashes.
            options.files.insert(options.files.end(), args.begin() + static_cast<long>(i) + 1,
                                 args.end());
            break;
        } else if (arg.starts_with("--"))
            options.error = "unknown option " + arg;
        else
            options.files.push_back(arg);
        if (!options.error.empty())
            break;
    }
    return options;
}

} // namespace kova
