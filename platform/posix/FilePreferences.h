#pragma once

#include "base/AtomicFile.h"
#include "platform/api/Preferences.h"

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

// Shared with the thumbnail cache, which lives in the pure core.
using kova::writeFileAtomically;

} // namespace kova::platform
