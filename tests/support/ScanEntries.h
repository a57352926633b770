#pragma once

#include "base/Json.h"

namespace kova::test {

// The media entries of a scan event, made from its columns as the page makes
// them (ui/js/scan.js): what tests compare with the library's own entries.
// Empty for an event that holds none or is malformed.
JsonArray scanEntries(const JsonValue& event);

} // namespace kova::test
