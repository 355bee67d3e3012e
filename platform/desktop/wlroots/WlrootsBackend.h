#pragma once
// The wlroots backend: a wlroots compositor's own protocols for a virtual
// keyboard, a virtual pointer and copies of an output (sway, Hyprland,
// river, labwc, Wayfire, COSMIC). No consent is asked on these desktops.

#include <optional>
#include <string>

#include "platform/desktop/DesktopBackend.h"

namespace orvantis {

// A backend only when the compositor offers what it needs; otherwise says
// why not in `whyNot`.
std::optional<DesktopBackend> CreateWlrootsBackend(std::string& whyNot);

// True for a wlroots backend on a compositor that offers no virtual pointer
// (COSMIC): keys and screenshots work, clicks reach nothing (the phone's
// click gets no "Done Command"), and the person at the PC is to be told.
// False for any other backend.
bool WlrootsCannotClick(const DesktopBackend& backend);

}  // namespace orvantis
