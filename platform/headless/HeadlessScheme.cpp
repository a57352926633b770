/*
 * Turns request lines into scheme tasks and their answers into response lines. `request` parses a
 * line, records the task weakly under its id and gives the handler the shared ownership; `stop`
 * finds it again by that id. The handler thus decides how long a task lives, and an entry whose
 * task has gone is skipped or cleared away.
 */
#include "platform/headless/HeadlessScheme.h"

#include "base/Base64.h"

#include <algorithm>
#include <cctype>

namespace kova::headless {

// One request line as a scheme task; its answer is written as a line.
class HeadlessSchemeTask final : public platform::SchemeTask {
  public:
    HeadlessSchemeTask(JsonValue id, std::optional<std::string> url, platform::HttpHeaders headers,
                       LineWriter write)
        : id_(std::move(id)), url_(std::move(url)), headers_(std::move(headers)),
          write_(std::move(write)) {}

    std::optional<std::string> url() const override { return url_; }

    std::optional<std::string> header(std::string_view name) const override {
        // The first header with the name wins. std::equal with both ends given also rejects names
        // of different length, and the casts are needed because tolower is undefined for negative
        // char values.
        for (const auto& [key, value] : headers_) {
            if (std::equal(key.begin(), key.end(), name.begin(), name.end(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                }))
                return value;
        }
        return std::nullopt;
    }

    bool respond(int status, const std::string& responseUrl, platform::HttpHeaders headers,
                 std::string body) override {
        JsonObject fields;
        for (auto& [name, value] : headers)
            fields[name] = value;
        // The id is sent back as it came, so the reader can pair answer and request. Base64 lets a
        // body of arbitrary bytes travel in a JSON line: "Hi" goes out as "SGk=".
        write_(JsonObject{{"response", JsonObject{{"id", id_},
                                                  {"url", responseUrl},
                                                  {"status", status},
                                                  {"headers", std::move(fields)},
                                                  {"body", base64Encode(body)}}}});
        return true;
    }

    const JsonValue& id() const { return id_; }

  private:
    JsonValue id_;
    std::optional<std::string> url_;
    platform::HttpHeaders headers_;
    LineWriter write_;
};

HeadlessScheme::HeadlessScheme(Handler handler, LineWriter write)
    : handler_(std::move(handler)), write_(std::move(write)) {}

HeadlessScheme::~HeadlessScheme() = default;

void HeadlessScheme::request(const JsonObject& line) {
    // The caller has to make sure the line has a "request" key, as at() throws without one; a
    // value that is not an object is ignored.
    const auto* fields = line.at("request").if_object();
    if (!fields)
        return;
    // Any JSON value can be an id; a missing one becomes null and is answered as null.
    JsonValue id = fields->contains("id") ? fields->at("id") : JsonValue();
    std::optional<std::string> url;
    // A missing or non-text url leaves nullopt, and the task is still started so the handler can
    // decide.
    if (const auto* value = fields->if_contains("url"); value && value->is_string())
        url = std::string(value->get_string());
    platform::HttpHeaders headers;
    if (const auto* value = fields->if_contains("headers"); value && value->is_object()) {
        for (const auto& [name, text] : value->get_object()) {
            if (text.is_string())
                headers.emplace_back(std::string(name), std::string(text.get_string()));
        }
    }

    // Entries of finished tasks are cleared here, at the next request, which keeps the list from
    // growing without end.
    std::erase_if(open_, [](const auto& entry) { return entry.second.expired(); });
    auto task =
        std::make_shared<HeadlessSchemeTask>(id, std::move(url), std::move(headers), write_);
    // Recorded before the start, so a stop that arrives while the handler is starting finds the
    // task. The task already has its own copy of the id.
    open_.emplace_back(std::move(id), task);
    handler_.start(std::move(task));
}

void HeadlessScheme::stop(const JsonObject& line) {
    const JsonValue& id = line.at("stop");
    // The loop goes on after a match, so every live task with this id is stopped. The handler must
    // not call request() from its stop, since that changes open_ during the loop.
    for (const auto& [openId, weak] : open_) {
        if (openId != id)
            continue;
        // The lock keeps the task alive through the call even if the handler drops its own
        // reference.
        if (const auto task = weak.lock())
            handler_.stop(*task);
    }
}

} // namespace kova::headless
