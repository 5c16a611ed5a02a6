#pragma once

#include <pthread.h>

namespace vesk::runtime::detail {

// Every thread of the runtime carries this name, for the system's thread lists and crash reports.
inline void name_this_thread() {
#if defined(__APPLE__)
    pthread_setname_np("vesk-core");
#else
    pthread_setname_np(pthread_self(), "vesk-core");
#endif
}

}  // namespace vesk::runtime::detail
