#pragma once

#include <chrono>
#include <cstddef>

namespace brindlex {

// The kernel's limits on the reader's own process, set before it reads anything from outside: the
// picture that gets past every check a header allows still ends with the process, which the app
// starts again.

// A process the kernel ends for its limits writes no core file.
void forbidCoreDumps();

// From now on the process's address space may grow by `more` bytes at most, and never again by
// more: an allocation past it fails. False when the limit could not be set.
bool limitAddressSpace(std::size_t more);

// The process may use `more` seconds of processor time from now on (and at most one more, the
// kernel counting whole seconds) before the kernel ends it; set anew for each picture.
void limitProcessorTime(std::chrono::seconds more);

}  // namespace brindlex
