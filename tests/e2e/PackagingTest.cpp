// Desktop integration: the launcher entry declares the types the scheme
// serves, the AppStream file is valid, and installation puts everything in its
// XDG place.

#include "base/MediaTypes.h"
#include "tests/e2e/AppHarness.h"

#include "server/PathCodec.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kova::test {
namespace {

// The desktop entry and the AppStream file are made from templates at build time.
const std::string packaging = std::string(KOVA_TEST_BUILD_DIR) + "/packaging";

TEST(Packaging, DesktopEntryOpensEveryContentTypeOfTheTable) {
    glib::GUnique<GKeyFile> entry(g_key_file_new());
    ASSERT_TRUE(g_key_file_load_from_file(
        entry.get(), (packaging + "/" + KovaApp::applicationId + ".desktop").c_str(),
        G_KEY_FILE_NONE, nullptr));
    glib::GUnique<char*> types(
        g_key_file_get_string_list(entry.get(), "Desktop Entry", "MimeType", nullptr, nullptr));
    ASSERT_TRUE(types);
    std::vector<std::string> declared(types.get(), types.get() + g_strv_length(types.get()));
    std::vector<std::string> served;
    for (auto type : knownContentTypes())
        served.emplace_back(type);
    EXPECT_EQ(declared, served);

    glib::GUnique<char> icon(g_key_file_get_string(entry.get(), "Desktop Entry", "Icon", nullptr));
    EXPECT_STREQ(icon.get(), KovaApp::applicationId);
    glib::GUnique<char> exec(g_key_file_get_string(entry.get(), "Desktop Entry", "Exec", nullptr));
    EXPECT_STREQ(exec.get(), "kova %F");
}

TEST(Packaging, AppStreamDescriptionIsValid) {
    glib::GUnique<char> validator(g_find_program_in_path("appstreamcli"));
    ASSERT_TRUE(validator) << "appstreamcli is missing: make setup installs it";
    EXPECT_EQ(runProgram({validator.get(), "validate", "--no-net",
                          packaging + "/" + KovaApp::applicationId + ".metainfo.xml"}),
              0);
}

TEST(Packaging, InstallationPutsEachFileInItsPlace) {
    TempDir root;
    glib::GUnique<char> cmake(g_find_program_in_path("cmake"));
    ASSERT_TRUE(cmake);
    g_setenv("DESTDIR", root.path().c_str(), TRUE);
    auto status = runProgram({cmake.get(), "--install", KOVA_TEST_BUILD_DIR}, 120);
    g_unsetenv("DESTDIR");
    ASSERT_EQ(status, 0);

    std::string prefix;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
        if (entry.path().filename() == "kova" && entry.path().parent_path().filename() == "bin")
            prefix = entry.path().parent_path().parent_path().string();
    }
    ASSERT_FALSE(prefix.empty());
    for (const std::string relative : {"share/applications/org.kova.Player.desktop",
                                       "share/metainfo/org.kova.Player.metainfo.xml",
                                       "share/icons/hicolor/scalable/apps/org.kova.Player.svg"}) {
        SCOPED_TRACE(relative);
        EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/" + relative));
    }
    // The page, the extension and the media plugin go where the installed
    // program looks, and the manual page and Debian's documents where theirs go.
    EXPECT_TRUE(std::filesystem::is_regular_file(root.path() + KOVA_DATA_DIR + "/ui/index.html"));
    EXPECT_TRUE(
        std::filesystem::is_regular_file(root.path() + KOVA_EXTENSION_DIR + "/libkovawebext.so"));
    EXPECT_TRUE(std::filesystem::is_regular_file(root.path() + KOVA_PLUGIN_DIR + "/libgstkova.so"));
    for (const std::string relative :
         {"share/man/man1/kova.1.gz", "share/doc/kova/copyright", "share/doc/kova/changelog.gz"}) {
        SCOPED_TRACE(relative);
        EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/" + relative));
    }
}

} // namespace
} // namespace kova::test
