#include "platform/desktop/wlroots/Keymap.h"

#include <cstdlib>

namespace orvantis {
namespace wlroots {

Keymap::~Keymap()
{
    if (state_)
        xkb_state_unref(state_);
    if (keymap_)
        xkb_keymap_unref(keymap_);
    if (context_)
        xkb_context_unref(context_);
}

bool Keymap::Load(std::string& whyNot)
{
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context_)
        keymap_ = xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap_)
        state_ = xkb_state_new(keymap_);
    if (!state_) {
        whyNot = "no xkb keymap could be compiled";
        return false;
    }
    char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) {
        whyNot = "no xkb keymap could be compiled";
        return false;
    }
    text_ = text;
    std::free(text);
    // Each keysym's key, at the lowest level that gives it.
    for (xkb_level_index_t level = 0; level < 4; ++level) {
        for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_); key <= xkb_keymap_max_keycode(keymap_);
             ++key) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap_, key, 0, level, &syms) == 1)
                keyOf_.emplace(syms[0], key);  // keeps the first one found
        }
    }
    return true;
}

xkb_keycode_t Keymap::KeyFor(std::uint32_t keysym) const
{
    auto it = keyOf_.find(keysym);
    return it == keyOf_.end() ? 0 : it->second;
}

bool Keymap::Update(xkb_keycode_t key, bool down, std::uint32_t mods[4])
{
    const xkb_state_component changed = xkb_state_update_key(state_, key, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    if (!(changed & (XKB_STATE_MODS_EFFECTIVE | XKB_STATE_LAYOUT_EFFECTIVE)))
        return false;
    mods[0] = xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED);
    mods[1] = xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED);
    mods[2] = xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED);
    mods[3] = xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE);
    return true;
}

}  // namespace wlroots
}  // namespace orvantis
