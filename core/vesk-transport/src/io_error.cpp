/*
 * Words an IoError for people: fixed texts for a timeout and an unresolved name, otherwise the
 * error code's own message, with its number when the system raised it.
 */
#include "vesk/transport/io_error.hpp"

namespace vesk::transport {

std::string IoError::message() const {
    switch (kind_) {
        case Kind::TimedOut:
            return "connect timeout";
        case Kind::InvalidInput:
            return "could not resolve to any address";
        case Kind::Os:
            break;
    }
    if (code_.category() == boost::system::system_category()) {
        return code_.message() + " (os error " + std::to_string(code_.value()) + ")";
    }
    return code_.message();
}

}  // namespace vesk::transport
