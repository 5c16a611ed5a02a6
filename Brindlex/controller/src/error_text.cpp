/*
 * Turns the exception being handled into text by rethrowing it and matching its type.
 */
#include "error_text.hpp"

#include <exception>

#include <veskcore/internal_error.hpp>
#include <veskcore/vesk_error.hpp>

namespace brindlex {

std::string currentErrorText() {
    try {
        // Outside a catch block there is nothing to rethrow, and this would end the program.
        throw;
    } catch (const veskcore::SecureStore::StoreError& error) {
        return error.message();
    } catch (const veskcore::VeskError& error) {
        return error.plainText();
    } catch (const veskcore::InternalError& error) {
        return error.plainDescription();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace brindlex
