/*
 * Builds the runtime's errors through factories that each pair a kind with a detail text, and
 * turns that pair back into a readable message.
 */
#include <vesk/runtime/error.hpp>

namespace vesk::runtime {

RuntimeError RuntimeError::thread_start(std::string system_text) {
    return RuntimeError(Kind::thread_start, std::move(system_text));
}

RuntimeError RuntimeError::job_failed(std::string what) {
    return RuntimeError(Kind::job_failed, std::move(what));
}

RuntimeError RuntimeError::job_cancelled() {
    return RuntimeError(Kind::job_cancelled, {});
}

std::string RuntimeError::message() const {
    switch (kind_) {
        case Kind::thread_start:
            // Bare, so that the caller can put it into its own sentence.
            return detail_;
        case Kind::job_failed:
            return "blocking job failed: " + detail_;
        case Kind::job_cancelled:
            return "blocking job cancelled";
    }
    // Reached only if kind_ holds none of the three values handled above.
    return {};
}

}  // namespace vesk::runtime
