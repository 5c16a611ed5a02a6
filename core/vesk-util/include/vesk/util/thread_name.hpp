#pragma once

#include <pthread.h>

#include <string>
#include <string_view>

namespace vesk::util {

// Names the calling thread, for the system's thread lists and crash reports. Linux keeps 15 bytes
// of a name and refuses a longer one whole, so a longer name is cut.
inline void name_this_thread(std::string_view name) {
    const std::string kept(name.substr(0, 15));
    pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace vesk::util
