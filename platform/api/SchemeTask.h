#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kova::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One request of the page for a kova URL.
class SchemeTask {
  public:
    virtual ~SchemeTask() = default;
    // The request URL; empty when the request carries none.
    virtual std::optional<std::string> url() const = 0;
    // A request header, looked up without regard to the case of its name.
    virtual std::optional<std::string> header(std::string_view name) const = 0;
    // Sends the whole answer: the response, the body as one block, then the end.
    // Returns false when the host cannot create the response; nothing is sent then.
    virtual bool respond(int status, const std::string& responseUrl, HttpHeaders headers,
                         std::string body) = 0;
};

} // namespace kova::platform
