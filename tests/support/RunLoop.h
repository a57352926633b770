#pragma once

#include <functional>

namespace kova::test {

// Runs the default main context until `done` holds or `seconds` pass; whether
// `done` held.
bool runUntil(const std::function<bool()>& done, double seconds = 5.0);
// Runs the default main context for `seconds`.
void runFor(double seconds);

} // namespace kova::test
