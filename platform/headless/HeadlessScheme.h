#pragma once

#include "base/Json.h"
#include "platform/api/SchemeTask.h"
#include "platform/headless/LineWriter.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kova::headless {

class HeadlessSchemeTask;

// The kova scheme of the headless host: request lines become scheme tasks for
// the same handler a web view uses, and every answer comes back as one line
// {"response": {"id", "url", "status", "headers", "body": BASE64}}.
class HeadlessScheme {
  public:
    // What answers the tasks: `start` takes a new request, `stop` hears that
    // the page gave one up.
    struct Handler {
        std::function<void(std::shared_ptr<platform::SchemeTask>)> start;
        std::function<void(const platform::SchemeTask&)> stop;
    };

    HeadlessScheme(Handler handler, LineWriter write);
    ~HeadlessScheme();
    HeadlessScheme(const HeadlessScheme&) = delete;
    HeadlessScheme& operator=(const HeadlessScheme&) = delete;

    // {"request": {"id": N, "url": URL, "headers": {NAME: VALUE}}}; the id is
    // echoed as given, a missing url is a request without one.
    void request(const JsonObject& line);
    // {"stop": N}: the page gives up request N.
    void stop(const JsonObject& line);

  private:
    Handler handler_;
    LineWriter write_;
    // Requests that may still be answered, by id.
    std::vector<std::pair<JsonValue, std::weak_ptr<HeadlessSchemeTask>>> open_;
};

} // namespace kova::headless
