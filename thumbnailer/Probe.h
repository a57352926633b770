#pragma once

#include <string>
#include <string_view>

namespace kova::thumbnailer {

// Whether this build answers probes of its sandbox: only the test build
// kova-thumbnailer-probe does; the helper Kova runs takes a probe for
// nonsense and ends.
bool answersProbes();

// Tries what the probe's body asks (an action byte, then a path or port) and
// answers the errno value it met as decimal text: "0" when it succeeded.
std::string probe(std::string_view body);

} // namespace kova::thumbnailer
