#pragma once

#include <optional>
#include <string>
#include <vector>

#include <brindlex/desktop/input_poster.hpp>

namespace brindlex {

// The keysym's name as xkbcommon writes it ("Return", "EuroSign", "U4E2D").
std::string keysymName(Keysym keysym);

// The keyboard map that xkbcommon compiles from xkeyboard-config's layout ("de", "fr"), in the
// text form a Wayland compositor hands its clients, with the NUL that ends it; none where
// xkeyboard-config lacks the layout.
std::optional<std::string> keymapText(const char* layout);

// What an application receives of a key or a button, one line each, written the same whichever
// desktop delivered it: "Return down ctrl shift", "EuroSign up", "button 3 down". A key is named
// by the keysym the application reads off it at the level it was pressed at, followed by the
// modifiers held that did not choose that level (Control, Alt, Shift, in that order); buttons by
// X's numbers, 1 the left and 3 the right.
std::string keyLine(Keysym keysym, bool down, bool control, bool alt, bool shift);
std::string buttonLine(int button, bool down);

// What every poster must make of the phone's keys and buttons: the events posted one after the
// other, and the lines an application receives of them.
struct PostingCase {
    const char* name;
    std::vector<PhoneEvent> events;
    std::vector<std::string> received;
};
const std::vector<PostingCase>& postingCases();

}  // namespace brindlex
