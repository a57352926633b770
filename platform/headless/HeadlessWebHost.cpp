#include "platform/headless/HeadlessWebHost.h"

namespace kova::headless {

void HeadlessWebHost::evaluate(const std::string& script) {
    write_(JsonObject{{"script", script}});
}

} // namespace kova::headless
