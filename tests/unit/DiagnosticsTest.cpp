/*
 * Checks how the diagnostics object is put together from small system files and from values passed
 * in. Each test writes its own files in a temporary folder, or names paths that do not exist, and
 * hands them over in SystemFiles, so results don't depend on the machine. The device and version
 * tests cover the choice between sources and the clean-up of their text; the last two cover the
 * finished JSON.
 */
#include "bridge/Diagnostics.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kova {
namespace {

using namespace std::string_literals;

// The first source wins if it holds usable text: a blank product name falls through to the device
// tree, and with nothing usable the answer is "Linux".
TEST(Diagnostics, DeviceModelFromDmiThenDeviceTree) {
    const struct {
        const char* name;
        std::optional<std::string> productName;
        // Device tree strings end in a NUL, so the rows give the length too: 17 is the 16
        // characters of the name plus that NUL, which must not show up in the result.
        std::optional<std::string> deviceTreeModel;
        const char* expected;
    } cases[] = {
        {"dmi", "ThinkPad X13 Gen 2\n", "Pine64 PinePhone\0"s, "ThinkPad X13 Gen 2"},
        {"device tree", std::nullopt, std::string("Pine64 PinePhone\0", 17), "Pine64 PinePhone"},
        {"blank dmi", " \n", std::string("Librem 5\0", 9), "Librem 5"},
        {"not UTF-8", "Box\xff\n", std::nullopt, "Linux"},
        {"nothing", std::nullopt, std::nullopt, "Linux"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        SystemFiles files{tmp.path() + "/product_name", tmp.path() + "/model", {}};
        // No value means the file is not created at all, which is a different case from a blank
        // one.
        if (c.productName)
            tmp.write("product_name", *c.productName);
        if (c.deviceTreeModel)
            tmp.write("model", *c.deviceTreeModel);
        EXPECT_EQ(deviceModel(files), c.expected);
    }
}

TEST(Diagnostics, SystemVersionFromOsRelease) {
    // Within a file VERSION_ID is preferred to PRETTY_NAME, but files are not merged: in "first
    // file wins" the second file's VERSION_ID=2 is ignored because the first already gave a name.
    const struct {
        const char* name;
        std::optional<std::string> first;
        std::optional<std::string> second;
        const char* expected;
    } cases[] = {
        {"quoted id", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian 12\"\n",
         std::nullopt, "12"},
        {"plain id", "VERSION_ID=24.04\n", std::nullopt, "24.04"},
        {"pretty name", "NAME=Debian\nPRETTY_NAME='Debian GNU/Linux trixie/sid'\n", std::nullopt,
         "Debian GNU/Linux trixie/sid"},
        {"escapes", "PRETTY_NAME=\"My \\\"OS\\\"\"\n", std::nullopt, "My \"OS\""},
        {"key prefix only", "VERSION_ID_LIKE=9\nPRETTY_NAME=x\n", std::nullopt, "x"},
        {"fallback file", std::nullopt, "VERSION_ID=40\n", "40"},
        {"first file wins", "PRETTY_NAME=first\n", "VERSION_ID=2\n", "first"},
        {"nothing", std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        // The order of this list is the order of preference.
        SystemFiles files{"", "", {tmp.path() + "/etc-os-release", tmp.path() + "/lib-os-release"}};
        if (c.first)
            tmp.write("etc-os-release", *c.first);
        if (c.second)
            tmp.write("lib-os-release", *c.second);
        EXPECT_EQ(systemVersion(files), c.expected);
    }
}

TEST(Diagnostics, ObjectCarriesTheMachineAndTheCounts) {
    test::TempDir tmp;
    tmp.write("model", std::string("Phone\0", 6));
    tmp.write("os-release", "VERSION_ID=\"12\"\n");
    const SystemFiles files{
        tmp.path() + "/none", tmp.path() + "/model", {tmp.path() + "/os-release"}};
    // The "none" file is never written, so the device comes from the model file. The counts 3, 2
    // and 5 come out as audio, video and items.
    const JsonObject diag = diagObject("/docs", MediaCounts{3, 2, 5}, files);
    // The whole text is compared, so an added key or a changed version or code number also fails
    // here.
    EXPECT_EQ(jsonText(diag), jsonText(JsonObject{
                                  {"device", "Phone"},
                                  {"sdk", "12"},
                                  {"version", "1.0.37"},
                                  {"code", "1037"},
                                  {"perms", {{"media", true}, {"notif", true}, {"allFiles", true}}},
                                  {"counts", {{"audio", 3}, {"video", 2}, {"items", 5}}},
                                  {"store", {{"folder", "/docs"}}},
                                  {"prefs", JsonObject{}},
                              }));
}

TEST(Diagnostics, DesktopAbilitiesAreAddedWhenGiven) {
    const SystemFiles files{"/none", "/none", {"/none"}};
    struct Case {
        std::optional<DesktopAbilities> desktop;
        // Null stands for no "desktop" key at all, as opposed to one whose abilities are false.
        const char* expected;
    } cases[] = {
        {std::nullopt, nullptr},
        {DesktopAbilities{false, true}, R"({"haptic":false,"settings":true})"},
        {DesktopAbilities{true, false}, R"({"haptic":true,"settings":false})"},
    };
    for (const auto& c : cases) {
        const JsonObject diag = diagObject("/docs", MediaCounts{}, files, c.desktop);
        if (!c.expected) {
            EXPECT_FALSE(diag.contains("desktop"));
            // Eight is the number of keys in the full object of the test above; giving abilities
            // adds exactly one.
            EXPECT_EQ(diag.size(), 8u);
            continue;
        }
        EXPECT_EQ(jsonText(diag.at("desktop")), c.expected);
        EXPECT_EQ(diag.size(), 9u);
    }
}

} // namespace
} // namespace kova
