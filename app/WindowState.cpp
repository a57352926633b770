/*
 * Converts the window's state to JSON text and back. Reading is strict about the width and height,
 * which must both be integers, but forgiving about their range and about the maximized flag.
 */
#include "app/WindowState.h"

#include "base/Json.h"

#include <algorithm>

namespace kova {
namespace {

// Smaller than a phone or larger than any screen is a damaged file.
constexpr int smallest = 200;
constexpr int largest = 16384;

// Clamps while the value still has 64 bits, so the cast to int can't overflow: 50 becomes 200 and
// 20000 becomes 16384.
std::optional<int> sizeOf(const JsonObject& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    if (!value || !value->is_int64())
        return std::nullopt;
    return static_cast<int>(std::clamp<std::int64_t>(value->get_int64(), smallest, largest));
}

} // namespace

std::optional<WindowState> parseWindowState(std::string_view text) {
    const auto parsed = parseJson(text);
    const auto* object = parsed ? parsed->if_object() : nullptr;
    if (!object)
        return std::nullopt;
    const auto width = sizeOf(*object, "width");
    const auto height = sizeOf(*object, "height");
    if (!width || !height)
        return std::nullopt;
    // A missing flag, or one that is not a boolean, reads as false.
    const auto* maximized = object->if_contains("maximized");
    return WindowState{*width, *height, maximized && maximized->is_bool() && maximized->get_bool()};
}

std::string windowStateText(const WindowState& state) {
    return jsonText(JsonObject{
        {"width", state.width}, {"height", state.height}, {"maximized", state.maximized}});
}

} // namespace kova
