#pragma once

#include "platform/Preferences.h"

#include <string>

namespace kova::platform {

// Each key is one file in `folder`, replaced atomically on every write so that
// a crash or a full disk never leaves half a value behind.
class FilePreferences final : public Preferences {
public:
    explicit FilePreferences(std::string folder);
    std::optional<std::string> get(std::string_view key) const override;
    void set(std::string_view key, std::string_view value) override;

private:
    std::string folder_;
};

// Writes `content` to `path` through a temporary file in the same folder,
// flushed to disk before it replaces the old file. False on any failure, which
// leaves the old file as it was.
bool writeFileAtomically(const std::string& path, std::string_view content);

} // namespace kova::platform
