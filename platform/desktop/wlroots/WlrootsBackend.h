#pragma once
// The wlroots backend: a wlroots compositor's own protocols for a virtual
// keyboard, a virtual pointer and copies of an output (sway, Hyprland,
// river, labwc, Wayfire). No consent is asked on these desktops.

#include <optional>
#include <string>

#include "platform/desktop/DesktopBackend.h"

namespace orvantis {

// A backend only when the compositor offers what it needs; otherwise says
// why not in `whyNot`.
std::optional<DesktopBackend> CreateWlrootsBackend(std::string& whyNot);

}  // namespace orvantis
