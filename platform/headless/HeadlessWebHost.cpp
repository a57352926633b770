/*
 * Sends scripts out as JSON lines; a page counts as present from the first beginLoading on.
 */
#include "platform/headless/HeadlessWebHost.h"

namespace kova::headless {

void HeadlessWebHost::evaluate(const std::string& script) {
    write_(JsonObject{{"script", script}});
}

void HeadlessWebHost::beginLoading() {
    write_(JsonObject{{"userScript", startScript_}});
    pageLoading_ = true;
}

} // namespace kova::headless
