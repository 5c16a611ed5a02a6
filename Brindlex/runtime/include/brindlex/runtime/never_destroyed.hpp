#pragma once

#include <utility>

namespace brindlex {

// The process's one `T`, made on first use (with the arguments of that use) and never destroyed:
// threads that outlive main, such as the core's, may still use it while the process exits.
template <class T, class... Args>
T& neverDestroyed(Args&&... arguments) {
    static T* const object = new T(std::forward<Args>(arguments)...);
    return *object;
}

}  // namespace brindlex
