#pragma once
// The portal backend: xdg-desktop-portal's remote control and screen cast
// (GNOME, KDE), for keys and clicks through a RemoteDesktop session and
// screenshots through a ScreenCast session of their own (PortalStates.h
// tells why two, and their lives).

#include <functional>
#include <string>

#include "platform/desktop/DesktopBackend.h"

namespace orvantis {

// Returns at once: the portal is probed, and its sessions asked for, on a
// thread of the backend's own, so that neither a slow portal nor a session
// bus that never answers holds up the program's start. Until the portal has
// answered, key presses and clicks are not taken (InputInjector::
// TakesInputNow) and screenshots find nothing. Where the session offers no
// portal with remote control, or the presenter refuses it, the backend goes
// on with `fallback` (X11 through XWayland) and tells `notices`.
//
// The backend names itself on standard error once the probe has settled:
// "portal", or the fallback's name with why, after `whyEarlier` (why the
// backends tried before it declined).
DesktopBackend CreatePortalBackend(const DesktopNoticeSink& notices, std::function<DesktopBackend()> fallback,
                                   const std::string& whyEarlier);

}  // namespace orvantis
