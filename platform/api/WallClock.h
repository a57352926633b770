#pragma once

namespace kova::platform {

class WallClock {
  public:
    virtual ~WallClock() = default;
    // Seconds since 1970-01-01 00:00:00 UTC.
    virtual double now() const = 0;
};

} // namespace kova::platform
