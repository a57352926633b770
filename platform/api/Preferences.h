#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kova::platform {

// Persistent text values under text keys, kept across launches.
class Preferences {
  public:
    virtual ~Preferences() = default;
    virtual std::optional<std::string> get(std::string_view key) const = 0;
    virtual void set(std::string_view key, std::string_view value) = 0;
};

} // namespace kova::platform
