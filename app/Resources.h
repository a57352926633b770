#pragma once

#include "platform/thumbnailer/HelperFrameGrabber.h"

#include <optional>
#include <string>

namespace kova {

// The folder of the page: `--ui DIR` when given; the source tree's ui/ when
// this program runs from its build folder; else the installed data folder.
// Absolute, without a trailing slash.
std::string pageFolder(const std::optional<std::string>& uiOption);

// True when the running program is the one in the build folder.
bool runningFromBuild();

// How Kova runs its thumbnail helper: the program beside kova (the build
// tree) or among the installed private programs, and a plugin registry of its
// own in the user's cache folder.
thumbnailer::HelperSettings thumbnailerSettings();

} // namespace kova
