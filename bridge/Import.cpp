#include "bridge/Bridge.h"

namespace kova {

void Bridge::importFiles() {}

void Bridge::didPickDocuments(const std::vector<std::string>& paths) {
    (void)paths;
}

void Bridge::handleOpen(const std::string& path) {
    (void)path;
}

} // namespace kova
