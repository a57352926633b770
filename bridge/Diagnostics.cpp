/*
 * Builds the diagnostics object from a few small system text files, the media counts and the
 * program's own version. A system value that is missing, empty or not UTF-8 gives way to the next
 * source and at last to a fixed fallback, so callers get no error. Nothing is cached: each call
 * reads the files again.
 */
#include "bridge/Diagnostics.h"

#include "base/Config.h"
#include "base/Utf8.h"

#include <fstream>
#include <optional>
#include <string_view>

namespace kova {
namespace {

// A small text file of the system; nothing when it cannot be read.
std::optional<std::string> readSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    char buf[4096];
    // The last block is usually short and sets the fail bit, so gcount decides and not the
    // stream's state. Reading stops at 64 KiB, 16 full blocks.
    while (text.size() < 64 * 1024 && in.read(buf, sizeof buf).gcount() > 0)
        text.append(buf, static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// A value read from the system goes into JSON text: it must be UTF-8.
std::optional<std::string> usable(std::string text) {
    if (text.empty() || !isValidUtf8(text))
        return std::nullopt;
    return text;
}

// One os-release value: shell-like assignments whose values may be quoted
// with " or ' and may escape characters with a backslash.
std::optional<std::string> osReleaseValue(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline must empty the text: npos + 1 wraps to 0, and the loop
        // would never end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The equals sign must follow the key directly, so a longer key with the same start does
        // not match. The size test keeps the index in range.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=')
            continue;
        std::string_view raw = line.substr(key.size() + 1);
        std::string value;
        char quote = 0;
        if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
            quote = raw.front();
            raw.remove_prefix(1);
        }
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (quote && raw[i] == quote)
                break;
            // The character after a backslash is taken as it is, so an escaped quote does not end
            // the value. In single quotes a backslash stands for itself.
            if (raw[i] == '\\' && quote != '\'' && i + 1 < raw.size())
                ++i;
            value.push_back(raw[i]);
        }
        return trimmed(value);
    }
    return std::nullopt;
}

} // namespace

std::string deviceModel(const SystemFiles& files) {
    if (auto name = readSmallFile(files.productName)) {
        if (auto value = usable(trimmed(*name)))
            return *value;
    }
    if (auto model = readSmallFile(files.deviceTreeModel)) {
        // Device-tree strings end in a NUL, which is valid UTF-8 and which trimming would leave in
        // place.
        std::erase(*model, '\0');
        if (auto value = usable(trimmed(*model)))
            return *value;
    }
    return "Linux";
}

std::string systemVersion(const SystemFiles& files) {
    for (const std::string& path : files.osRelease) {
        auto text = readSmallFile(path);
        if (!text)
            continue;
        for (const std::string_view key : {"VERSION_ID", "PRETTY_NAME"}) {
            if (auto value = osReleaseValue(*text, key)) {
                if (auto text = usable(*value))
                    return *text;
            }
        }
        // The first readable file settles the answer, even when it holds neither key.
        break;
    }
    return "";
}

JsonObject diagObject(const std::string& libraryFolder, const MediaCounts& counts,
                      const SystemFiles& files, const std::optional<DesktopAbilities>& desktop) {
    JsonObject diag;
    diag["device"] = deviceModel(files);
    diag["sdk"] = systemVersion(files);
    diag["version"] = config::version;
    diag["code"] = config::versionCode;
    diag["perms"] = {{"media", true}, {"notif", true}, {"allFiles", true}};
    diag["counts"] = {{"audio", counts.audio}, {"video", counts.video}, {"items", counts.items}};
    diag["store"] = {{"folder", libraryFolder}};
    diag["prefs"] = JsonObject();
    // Without abilities the key is left out, which differs from a desktop that offers nothing.
    if (desktop)
        diag["desktop"] = {{"haptic", desktop->haptic}, {"settings", desktop->settings}};
    return diag;
}

JsonObject diagObject(const std::string& libraryFolder) {
    return diagObject(libraryFolder, mediaCounts(libraryFolder));
}

} // namespace kova
