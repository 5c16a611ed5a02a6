#pragma once

#include <pthread.h>

#include <string>
#include <string_view>

namespace brindlex::detail {

// Linux keeps 15 bytes of a thread's name; a longer name would be refused whole.
inline void nameThisThread(std::string_view name) {
    pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
}

}  // namespace brindlex::detail
