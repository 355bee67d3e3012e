#pragma once
// The virtual keyboard's keymap: the xkb one of the user's defaults
// (XKB_DEFAULT_*, else evdev/pc105/us), which the compositor hands on to
// windows with the keys, and the key that gives each keysym without
// modifiers.

#include <cstdint>
#include <map>
#include <string>

#include <xkbcommon/xkbcommon.h>

namespace orvantis {
namespace wlroots {

class Keymap {
public:
    Keymap() = default;
    ~Keymap();
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;

    bool Load(std::string& whyNot);

    // The keymap as the protocol passes it: a string with its NUL.
    const std::string& Text() const { return text_; }

    // The xkb key code (evdev code + 8) that gives `keysym`; 0 when none.
    xkb_keycode_t KeyFor(std::uint32_t keysym) const;

    // Follows a key press or release; true when the modifiers changed, and
    // then their new state in the four numbers the protocol takes.
    bool Update(xkb_keycode_t key, bool down, std::uint32_t mods[4]);

private:
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
    std::string text_;
    std::map<std::uint32_t, xkb_keycode_t> keyOf_;
};

}  // namespace wlroots
}  // namespace orvantis
