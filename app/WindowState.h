#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kova {

// The main window's size and whether it was maximized, kept across runs so
// that a desktop user finds the window as they left it.
struct WindowState {
    // The first start: the desktop layout on a desktop screen; a phone's
    // compositor sizes the window to the screen anyway.
    static constexpr int defaultWidth = 1120;
    static constexpr int defaultHeight = 760;

    int width = defaultWidth;
    int height = defaultHeight;
    bool maximized = false;
};

// The preferences key the state is stored under.
inline constexpr std::string_view windowStateKey = "window";

// Stored text back to a state; nothing for text that is not one. Sizes are
// kept within what a window can sensibly have.
std::optional<WindowState> parseWindowState(std::string_view text);
std::string windowStateText(const WindowState& state);

} // namespace kova
