#include "bridge/ScanEvent.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kova {
namespace {

constexpr std::string_view mediaUrlStart = "kova://m/";

std::string_view textOf(const JsonObject& entry, std::string_view key) {
    const JsonValue* value = entry.if_contains(key);
    return value && value->is_string() ? std::string_view(value->get_string()) : std::string_view();
}

void appendNumberOf(std::string& out, const JsonObject& entry, std::string_view key) {
    const JsonValue* value = entry.if_contains(key);
    if (value && value->is_int64())
        appendJsonNumber(out, value->get_int64());
    else if (value && value->is_uint64())
        appendJsonNumber(out, static_cast<double>(value->get_uint64()));
    else if (value && value->is_double() && std::isfinite(value->get_double()))
        appendJsonNumber(out, value->get_double());
    else
        out.push_back('0');
}

// Where a media URL's folder start ends: the URL's code covers the path three
// bytes at a time, so the code of the prefix's whole groups of three is the
// same for every file of the folder.
std::size_t urlStartSize(std::string_view prefix, std::string_view url) {
    if (!url.starts_with(mediaUrlStart))
        return 0;
    return std::min(url.size(), mediaUrlStart.size() + prefix.size() / 3 * 4);
}

// Rows of a table of distinct tuples, numbered in the order first met.
class Table {
  public:
    std::size_t add(std::string key, std::initializer_list<std::string_view> row) {
        const auto [at, added] = numbers_.try_emplace(std::move(key), rows_.size());
        if (added)
            rows_.emplace_back(row);
        return at->second;
    }
    // As a JSON array of arrays of strings; false when a text is not UTF-8.
    bool write(std::string& out) const {
        out.push_back('[');
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            out += r ? ",[" : "[";
            for (std::size_t c = 0; c < rows_[r].size(); ++c) {
                if (c)
                    out.push_back(',');
                if (!appendJsonString(out, rows_[r][c]))
                    return false;
            }
            out.push_back(']');
        }
        out.push_back(']');
        return true;
    }

  private:
    std::unordered_map<std::string, std::size_t> numbers_;
    std::vector<std::vector<std::string_view>> rows_;
};

// A column of texts joined by a separator that none of them holds, as one
// JSON string.
class JoinedTexts {
  public:
    explicit JoinedTexts(char separator) : separator_(separator) {}
    void add(std::string_view text) {
        if (count_++)
            joined_.push_back(separator_);
        joined_.append(text);
    }
    bool write(std::string& out) const { return appendJsonString(out, joined_); }

  private:
    char separator_;
    std::size_t count_ = 0;
    std::string joined_;
};

} // namespace

std::string scanEventText(const JsonArray& entries) {
    Table folders;
    Table types;
    std::string folderColumn = "[";
    std::string typeColumn = "[";
    std::string sizes = "[";
    std::string dates = "[";
    JoinedTexts names('/');
    JoinedTexts ids(',');
    JoinedTexts urlEnds(',');
    bool first = true;
    for (const JsonValue& value : entries) {
        const JsonObject* entry = value.if_object();
        if (!entry)
            continue;
        const std::string_view path = textOf(*entry, "path");
        const std::string_view folder = textOf(*entry, "folder");
        const std::string_view url = textOf(*entry, "url");
        const std::size_t cut = path.rfind('/');
        const std::string_view prefix =
            cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1);
        const std::string_view urlStart = url.substr(0, urlStartSize(prefix, url));
        std::string folderKey;
        folderKey.reserve(prefix.size() + folder.size() + urlStart.size() + 2);
        folderKey.append(prefix).append(1, '\0').append(folder).append(1, '\0').append(urlStart);
        const std::string_view mediaKind = textOf(*entry, "kind");
        const std::string_view ext = textOf(*entry, "ext");
        std::string typeKey;
        typeKey.append(mediaKind).append(1, '\0').append(ext);

        if (!first) {
            for (std::string* column : {&folderColumn, &typeColumn, &sizes, &dates})
                column->push_back(',');
        }
        first = false;
        appendJsonNumber(folderColumn, static_cast<std::int64_t>(folders.add(
                                           std::move(folderKey), {prefix, folder, urlStart})));
        appendJsonNumber(
            typeColumn, static_cast<std::int64_t>(types.add(std::move(typeKey), {mediaKind, ext})));
        names.add(path.substr(prefix.size()));
        appendNumberOf(sizes, *entry, "size");
        appendNumberOf(dates, *entry, "date");
        ids.add(textOf(*entry, "id"));
        urlEnds.add(url.substr(urlStart.size()));
    }

    std::string text = R"({"type":"scan","folders":)";
    bool written = folders.write(text);
    text += R"(,"types":)";
    written = written && types.write(text);
    text += R"(,"files":{"folder":)";
    text += folderColumn;
    text += R"(],"type":)";
    text += typeColumn;
    text += R"(],"names":)";
    written = written && names.write(text);
    text += R"(,"sizes":)";
    text += sizes;
    text += R"(],"dates":)";
    text += dates;
    text += R"(],"ids":)";
    written = written && ids.write(text);
    text += R"(,"urlEnds":)";
    written = written && urlEnds.write(text);
    text += "}}";
    // Names are UTF-8 by the time they are listed; this is the writers' own
    // answer to text that is not.
    return written ? text : std::string("{}");
}

} // namespace kova
