#pragma once

#include "base/Json.h"
#include "bridge/MediaLibrary.h"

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

// {device, sdk, version, code, perms, counts, store: {folder}, prefs: {}}
JsonObject diagObject(const std::string& libraryFolder, const MediaCounts& counts,
                      const SystemFiles& files = {});

// The same after a scan of its own.
JsonObject diagObject(const std::string& libraryFolder);

} // namespace kova
