#include "bridge/Bridge.h"

namespace kova {

void Bridge::sendScan() {}

} // namespace kova
