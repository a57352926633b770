#include "bridge/Bridge.h"

namespace kova {

std::string Bridge::shimSource() {
    return "(function () {\nwindow.__KOVA = {};\n})();\n";
}

} // namespace kova
