#pragma once

#include <brindlex/runtime/dispatch_queue.hpp>

namespace brindlex {

// The queue of the main thread: queued calls into Qt's event loop. It needs the application object
// (QCoreApplication or a subclass), and runs work only while that loop runs; work still queued
// when the application object goes away is dropped. `after` measures on the system's clock.
DispatchQueue& mainQueue();

}  // namespace brindlex
