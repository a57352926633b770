#include "app/HeadlessHost.h"
#include "app/KovaApp.h"
#include "app/LibraryFolder.h"
#include "app/Options.h"
#include "app/Resources.h"
#include "base/Config.h"
#include "platform/glib/MainLoop.h"
#include "platform/gtk/MediaRelay.h"
#include "platform/posix/FilePreferences.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const kova::Options options = kova::parseOptions(args);
    if (options.help) {
        std::fputs(kova::usageText, stdout);
        return 0;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "kova: %s\n%s", options.error.c_str(), kova::usageText);
        return 2;
    }

    // A copy that would pass the file size limit (ulimit -f) fails with EFBIG
    // and is reported like any failed copy, instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);

    std::string error;
    std::string notice;
    const kova::platform::FilePreferences preferences(kova::glib::userConfigFolder() + "/kova");
    const auto library =
        kova::resolveLibraryFolder(options.library, std::getenv("KOVA_LIBRARY"),
                                   preferences.get(kova::config::libraryPreferencesKey),
                                   kova::glib::userDocumentsFolder(), error, notice);
    if (!notice.empty())
        std::fprintf(stderr, "kova: %s\n", notice.c_str());
    if (!library) {
        std::fprintf(stderr, "kova: %s\n", error.c_str());
        return 1;
    }

    if (!options.headless) {
        // Set while no other thread can read the environment; web processes inherit it.
        kova::gtk::MediaRelay::prepareEnvironment(kova::mediaModules().pluginFolder);
        kova::KovaApp app({*library, options.uiFolder, options.audioSink, std::nullopt});
        return app.run(argc > 0 ? argv[0] : "kova", options.files);
    }

    // A reader that goes away must not kill the program mid-line; its end of
    // input ends the program instead.
    std::signal(SIGPIPE, SIG_IGN);
    kova::HeadlessHost host({*library, options.audioSink});
    return host.run();
}
