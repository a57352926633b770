#pragma once

#include "platform/gtk/MediaRelay.h"
#include "platform/thumbnailer/HelperFrameGrabber.h"

#include <optional>
#include <string>

namespace kova {

// The folder of the page: `--ui DIR` when given; the source tree's ui/ when
// this program runs from its build folder; else the installation's.
// Absolute, without a trailing slash.
std::string pageFolder(const std::optional<std::string>& uiOption);

// True when the running program is the one in the build folder.
bool runningFromBuild();

// How Kova runs its thumbnail helper: the program beside kova (the build
// tree) or among the installed private programs, and a plugin registry of its
// own in the user's cache folder.
thumbnailer::HelperSettings thumbnailerSettings();
// The web-process extension's and the kova GStreamer plugin's folders: the
// build's when this program runs from its build folder, else the installation's.
gtk::MediaRelay::Modules mediaModules();

// A folder of the installation the running program belongs to, given by its
// path relative to the program's own folder: the installation works wherever
// it was put. Absolute, without a trailing slash.
std::string installedFolder(const std::string& fromProgram);

} // namespace kova
