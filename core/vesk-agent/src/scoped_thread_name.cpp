/*
 * Renames the calling thread for the object's lifetime; the destructor puts the earlier name back
 * only if it could be read.
 */
#include <vesk/agent/scoped_thread_name.hpp>

#include <pthread.h>

#include <vesk/util/thread_name.hpp>

namespace vesk::agent {

ScopedThreadName::ScopedThreadName(const char* name) {
    restore_ = ::pthread_getname_np(::pthread_self(), previous_, sizeof previous_) == 0;
    util::name_this_thread(name);
}

ScopedThreadName::~ScopedThreadName() {
    if (restore_) {
        util::name_this_thread(previous_);
    }
}

}  // namespace vesk::agent
