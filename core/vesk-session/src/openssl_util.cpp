/*
 * Turns the thread's pending OpenSSL error into one line of text such as "library: reason", with
 * plainer forms when a part is missing.
 */
#include "openssl_util.hpp"

#include <openssl/err.h>

namespace vesk::session {

std::string take_openssl_error(const char* fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return fallback;
    }
    const char* reason = ERR_reason_error_string(code);
    const char* library = ERR_lib_error_string(code);
    if (reason == nullptr) {
        // A code without a registered reason still gets a text, built around its number.
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        return buffer;
    }
    if (library == nullptr) {
        return reason;
    }
    return std::string(library) + ": " + reason;
}

}  // namespace vesk::session
