#include "bridge/ScanEvent.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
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
    std::size_t add(std::initializer_list<std::string_view> row) {
        key_.clear();
        for (const std::string_view cell : row)
            key_.append(cell).push_back('\0');
        const auto [at, added] = numbers_.try_emplace(key_, rows_.size());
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
    std::unordered_map<std::string, std::size_t> numbers_; // by the row's cells, each ended by NUL
    std::vector<std::vector<std::string_view>> rows_;
    std::string key_;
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

// A column of numbers as a JSON array, each written as the JSON writer
// writes it.
class Numbers {
  public:
    void add(std::size_t number) { add(static_cast<std::int64_t>(number)); }
    void add(std::int64_t number) {
        separate();
        appendJsonNumber(text_, number);
    }
    // An entry's number member; 0 when it has none.
    void addMember(const JsonObject& entry, std::string_view key) {
        const JsonValue* value = entry.if_contains(key);
        if (value && value->is_int64())
            return add(value->get_int64());
        separate();
        if (value && value->is_number() && std::isfinite(value->to_number<double>()))
            appendJsonNumber(text_, value->to_number<double>());
        else
            text_.push_back('0');
    }
    bool write(std::string& out) const {
        out.push_back('[');
        out += text_;
        out.push_back(']');
        return true;
    }

  private:
    void separate() {
        if (!text_.empty())
            text_.push_back(',');
    }
    std::string text_;
};

} // namespace

std::string scanEventText(const JsonArray& entries) {
    Table folders;
    Table types;
    Numbers folderColumn;
    Numbers typeColumn;
    Numbers sizes;
    Numbers dates;
    JoinedTexts names('/');
    JoinedTexts ids(',');
    JoinedTexts urlEnds(',');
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
        const std::string_view mediaKind = textOf(*entry, "kind");
        const std::string_view ext = textOf(*entry, "ext");
        folderColumn.add(folders.add({prefix, folder, urlStart}));
        typeColumn.add(types.add({mediaKind, ext}));
        names.add(path.substr(prefix.size()));
        sizes.addMember(*entry, "size");
        dates.addMember(*entry, "date");
        ids.add(textOf(*entry, "id"));
        urlEnds.add(url.substr(urlStart.size()));
    }

    std::string text = R"({"type":"scan")";
    bool written = true;
    const auto put = [&](char before, std::string_view key, const auto& column) {
        text.push_back(before);
        text.push_back('"');
        text += key;
        text += "\":";
        written = written && column.write(text);
    };
    put(',', "folders", folders);
    put(',', "types", types);
    text += R"(,"files":)";
    put('{', "folder", folderColumn);
    put(',', "type", typeColumn);
    put(',', "names", names);
    put(',', "sizes", sizes);
    put(',', "dates", dates);
    put(',', "ids", ids);
    put(',', "urlEnds", urlEnds);
    text += "}}";
    // Names are UTF-8 by the time they are listed; this is the writers' own
    // answer to text that is not.
    return written ? text : std::string("{}");
}

} // namespace kova
