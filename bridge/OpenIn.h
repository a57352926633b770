#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kova {

class Bridge;

// The one hand-over point of the process for files that other applications
// open with Kova. A file that arrives before any bridge is ready waits here;
// only the last such file is kept.
class OpenIn {
  public:
    static OpenIn& shared();

    // Routes an opened file: to the registered bridge while it lives, else
    // into `pending`, replacing a file already there.
    void open(const std::string& path);

    std::weak_ptr<Bridge> bridge;
    std::optional<std::string> pending;
};

} // namespace kova
