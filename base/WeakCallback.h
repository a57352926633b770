#pragma once

#include <memory>
#include <utility>

namespace kova {

// A callback that holds `object` weakly: while the object lives it runs
// `action(object, arguments...)`, once the object is gone it does nothing.
// Timers, deferred tasks and platform callbacks use it so that they never keep
// an engine or a bridge alive, nor reach one that has ended.
template <typename T, typename Action> auto whileAlive(std::weak_ptr<T> object, Action action) {
    return [object = std::move(object), action = std::move(action)](auto&&... arguments) {
        if (const auto alive = object.lock())
            action(*alive, std::forward<decltype(arguments)>(arguments)...);
    };
}

} // namespace kova
