#pragma once

#include "bridge/Json.h"
#include "platform/MainQueue.h"
#include "platform/gst/GstFrameGrabber.h"
#include "platform/headless/LineWriter.h"
#include "server/FileSchemeHandler.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kova::headless {

class HeadlessSchemeTask;

// The kova scheme of the headless host: request lines go to the same
// FileSchemeHandler a web view uses, and every answer comes back as one line
// {"response": {"id", "url", "status", "headers", "body": BASE64}}.
class HeadlessScheme {
  public:
    HeadlessScheme(std::string libraryFolder, platform::MainQueue& queue, LineWriter write);
    ~HeadlessScheme();
    HeadlessScheme(const HeadlessScheme&) = delete;
    HeadlessScheme& operator=(const HeadlessScheme&) = delete;

    // {"request": {"id": N, "url": URL, "headers": {NAME: VALUE}}}; the id is
    // echoed as given, a missing url is a request without one.
    void request(const JsonObject& line);
    // {"stop": N}: the page gives up request N.
    void stop(const JsonObject& line);

  private:
    LineWriter write_;
    gst::GstFrameGrabber grabber_;
    FileSchemeHandler handler_;
    // Requests that may still be answered, by id.
    std::vector<std::pair<JsonValue, std::weak_ptr<HeadlessSchemeTask>>> open_;
};

} // namespace kova::headless
