#pragma once

namespace brindlex {

// The one way a test reaches inside a class, for what no interface of the class shows (its
// queues, its parts): the class befriends `TestAccess<Class>`, which only its library's doubles
// define. Production code links no doubles, so it reaches nothing this way.
template <class T>
struct TestAccess;

}  // namespace brindlex
