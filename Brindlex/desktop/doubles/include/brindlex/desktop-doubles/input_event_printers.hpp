#pragma once

#include <ostream>

#include <brindlex/desktop/input_poster.hpp>

namespace brindlex {

// The posted events in test failures. Every test that prints one includes this header (the fake
// poster's does), so that GoogleTest's printer for them is the same in every test.
void PrintTo(const PhoneMove& event, std::ostream* out);
void PrintTo(const PhoneButton& event, std::ostream* out);
void PrintTo(const PhoneClick& event, std::ostream* out);
void PrintTo(const PhoneScroll& event, std::ostream* out);
void PrintTo(const PhoneText& event, std::ostream* out);
void PrintTo(const PhoneKeyPress& event, std::ostream* out);

}  // namespace brindlex
