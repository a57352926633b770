#pragma once

#include "base/Json.h"

#include <functional>

namespace kova::headless {

// Writes one JSON object as one line of the headless host's output.
using LineWriter = std::function<void(const JsonValue& line)>;

} // namespace kova::headless
