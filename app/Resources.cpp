/*
 * Works out where the page, the web modules and the thumbnail helper lie, starting from the
 * running executable's own path as /proc/self/exe gives it. The page and the helper come from the
 * source or build tree when the program runs there, and otherwise from folders relative to the
 * program. Symbolic links are resolved for comparing folders, while the folders handed out are
 * only made absolute.
 */
#include "app/Resources.h"

#include "platform/glib/GRef.h"

#include <glib.h>

#include <filesystem>

namespace kova {

namespace {

// Works on the text alone: a relative path is taken from the current directory, links stay, and
// nothing has to exist. The size test keeps "/" from becoming empty.
std::string absolute(const std::string& path) {
    glib::GUnique<char> canonical(g_canonicalize_filename(path.c_str(), nullptr));
    std::string result = canonical ? canonical.get() : path;
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

// Tolerates a path whose last parts don't exist, and falls back to the path as given instead of
// throwing.
std::filesystem::path realFolder(const std::string& path) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(path, error);
    return error ? std::filesystem::path(path) : resolved;
}

} // namespace

bool runningFromBuild() {
    glib::GUnique<char> program(g_file_read_link("/proc/self/exe", nullptr));
    if (!program)
        return false;
    glib::GUnique<char> folder(g_path_get_dirname(program.get()));
    // Only the build folder itself matches; a program in a subfolder of it gives false here but
    // true in runningInsideBuild().
    return realFolder(folder.get()) == realFolder(KOVA_BUILD_DIR);
}

// With the program at /opt/kova/bin/kova, "../share" gives /opt/kova/share. If the link can't be
// read, the path is taken from the current directory instead.
std::string installedFolder(const std::string& fromProgram) {
    glib::GUnique<char> program(g_file_read_link("/proc/self/exe", nullptr));
    if (!program)
        return absolute(fromProgram);
    glib::GUnique<char> folder(g_path_get_dirname(program.get()));
    return absolute(std::string(folder.get()) + "/" + fromProgram);
}

gtk::MediaRelay::Modules mediaModules() {
    return gtk::MediaRelay::findModules(
        KOVA_BUILD_DIR,
        {installedFolder(KOVA_EXTENSION_FROM_PROGRAM), installedFolder(KOVA_PLUGIN_FROM_PROGRAM)});
}

// An empty `uiOption` counts as not given.
std::string pageFolder(const std::optional<std::string>& uiOption) {
    if (uiOption && !uiOption->empty())
        return absolute(*uiOption);
    if (runningFromBuild())
        return absolute(std::string(KOVA_SOURCE_DIR) + "/ui");
    return installedFolder(std::string(KOVA_DATA_FROM_PROGRAM) + "/ui");
}

// True when the running program lies anywhere in the build folder (kova
// itself, or a test or benchmark that runs the application in-process).
bool runningInsideBuild() {
    glib::GUnique<char> program(g_file_read_link("/proc/self/exe", nullptr));
    if (!program)
        return false;
    const std::filesystem::path build = realFolder(KOVA_BUILD_DIR);
    // Climbs one folder at a time: for a build folder /b and a program /b/tests/t, it compares
    // /b/tests, then /b, and stops there.
    for (auto folder = realFolder(program.get()).parent_path(); !folder.empty();
         folder = folder.parent_path()) {
        if (folder == build)
            return true;
        // The root is its own parent, so without this the climb would never end.
        if (folder == folder.root_path())
            break;
    }
    return false;
}

thumbnailer::HelperSettings thumbnailerSettings() {
    thumbnailer::HelperSettings settings;
    // Like the page and the plugin, the installed helper is found from the
    // program's own place, so an installation works wherever it was unpacked.
    settings.program = thumbnailer::findHelperProgram(
        runningInsideBuild() ? std::string(KOVA_BUILD_DIR)
                             : installedFolder(KOVA_HELPER_FROM_PROGRAM));
    settings.registryFolder = std::string(g_get_user_cache_dir()) + "/kova/thumbnailer";
    return settings;
}

} // namespace kova
