/*
 * Turns the columns of a scan event back into one JSON object for each file. The members of
 * `files` are parallel columns, joined by position, while `folder` and `type` hold indexes into
 * the shared `folders` and `types` tables. A missing column or columns of different lengths give
 * an empty result, so no row is built from values that belong to different files.
 */
#include "tests/support/ScanEntries.h"

#include <string>
#include <string_view>
#include <vector>

namespace kova::test {
namespace {

// The parts are views into `text`, which must outlive them. There is one part more than there are
// separators: "a,b" gives two, and an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos;
         start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

const JsonArray* arrayAt(const JsonObject& object, std::string_view key) {
    const JsonValue* value = object.if_contains(key);
    return value ? value->if_array() : nullptr;
}

std::string_view textAt(const JsonObject& object, std::string_view key) {
    const JsonValue* value = object.if_contains(key);
    return value && value->is_string() ? std::string_view(value->get_string()) : std::string_view();
}

} // namespace

JsonArray scanEntries(const JsonValue& event) {
    const JsonObject* members = event.if_object();
    const JsonValue* filesValue = members ? members->if_contains("files") : nullptr;
    const JsonObject* files = filesValue ? filesValue->if_object() : nullptr;
    if (!files)
        return {};
    const JsonArray* folders = arrayAt(*members, "folders");
    const JsonArray* types = arrayAt(*members, "types");
    const JsonArray* folder = arrayAt(*files, "folder");
    const JsonArray* type = arrayAt(*files, "type");
    const JsonArray* sizes = arrayAt(*files, "sizes");
    const JsonArray* dates = arrayAt(*files, "dates");
    if (!folders || !types || !folder || !type || !sizes || !dates || folder->empty())
        return {};
    const auto names = split(textAt(*files, "names"), '/');
    const auto ids = split(textAt(*files, "ids"), ',');
    const auto urlEnds = split(textAt(*files, "urlEnds"), ',');
    const std::size_t count = folder->size();
    // The text columns carry no count of their own, so this also catches a separator too many or
    // too few.
    if (type->size() != count || sizes->size() != count || dates->size() != count ||
        names.size() != count || ids.size() != count || urlEnds.size() != count)
        return {};
    JsonArray entries;
    for (std::size_t i = 0; i < count; ++i) {
        const JsonArray& f = folders->at(folder->at(i).to_number<std::size_t>()).as_array();
        const JsonArray& t = types->at(type->at(i).to_number<std::size_t>()).as_array();
        const std::string_view name = names[i];
        // The last dot ends the title: "a.b.mp3" becomes "a.b".
        const auto dot = name.rfind('.');
        // No separator is added between folder and name, so the folder text has to bring its own
        // slash.
        std::string path(f.at(0).as_string());
        path += name;
        std::string url(f.at(2).as_string());
        url += urlEnds[i];
        entries.push_back(JsonObject{
            {"id", ids[i]},
            {"title", dot == std::string_view::npos ? name : name.substr(0, dot)},
            {"path", path},
            {"folder", f.at(1)},
            {"kind", t.at(0)},
            {"ext", t.at(1)},
            {"size", sizes->at(i)},
            {"date", dates->at(i)},
            {"dur", 0},
            {"artist", ""},
            {"album", ""},
            {"url", url},
        });
    }
    return entries;
}

} // namespace kova::test
