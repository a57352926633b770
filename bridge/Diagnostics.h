#pragma once

#include "base/Json.h"
#include "bridge/MediaLibrary.h"

#include <optional>
#include <string>
#include <vector>

namespace kova {

// Where this machine describes itself; tests point these elsewhere.
struct SystemFiles {
    std::string productName = "/sys/class/dmi/id/product_name";
    std::string deviceTreeModel = "/proc/device-tree/model";
    // The first of these that exists is read.
    std::vector<std::string> osRelease = {"/etc/os-release", "/usr/lib/os-release"};
};

// The machine's model: the DMI product name, else the device-tree model, else "Linux".
std::string deviceModel(const SystemFiles& files = {});

// The system's version: VERSION_ID of os-release, else its PRETTY_NAME, else "".
std::string systemVersion(const SystemFiles& files = {});

// What the desktop offers the page, so that it shows no control that does
// nothing (a vibration switch without a motor) and can say why.
struct DesktopAbilities {
    bool haptic = false;
    bool settings = false;
};

// {device, sdk, version, code, perms, counts, store: {folder}, prefs: {}},
// with desktop: {haptic, settings} when the abilities are given.
JsonObject diagObject(const std::string& libraryFolder, const MediaCounts& counts,
                      const SystemFiles& files = {},
                      const std::optional<DesktopAbilities>& desktop = std::nullopt);

// The same after a scan of its own.
JsonObject diagObject(const std::string& libraryFolder);

} // namespace kova
